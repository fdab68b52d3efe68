#pragma once
// TRegistry: the framework's accessor of the registry (serial/platform/Registry.h). It has a
// root and at most one current key; paths that begin with a backslash are taken from the root,
// others from the current key (from the root when no key is open). Failures are thrown as
// ERegistryException with these texts ('%s' is the value's or key's name):
//   "Invalid data type for '%s'"    a value read as text or number has another type
//   "Failed to get data for '%s'"   a number value is missing or cannot be read
//   "Failed to set data for '%s'"   a value cannot be written (no open key, refused, bad name)

#include <cstdint>

#include "serial/framework/Exception.h"
#include "serial/framework/Object.h"
#include "serial/framework/String.h"
#include "serial/framework/Strings.h"
#include "serial/platform/Registry.h"

namespace serial {

using platform::HKEY;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry : public TObject {
 public:
  // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS, no key open.
  TRegistry();
  // As above with the given access rights for the keys OpenKey opens.
  explicit TRegistry(platform::REGSAM AAccess);
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Changes the root; an open key is closed.
  void SetRootKey(HKEY Value);
  platform::REGSAM Access() const { return FAccess; }
  void SetAccess(platform::REGSAM Value) { FAccess = Value; }
  // The open key's handle (0: none) and its path from the root (no leading backslash).
  HKEY CurrentKey() const { return FCurrentKey; }
  const String& CurrentPath() const { return FCurrentPath; }

  // Opens Key with Access, creating it (and the keys above it) first when CanCreate and it is
  // missing; it becomes the current key. False when that fails, and then no key is open.
  bool OpenKey(const String& Key, bool CanCreate);
  // Opens Key for reading: read rights, else the right to query values alone. False when
  // neither works, and then no key is open.
  bool OpenKeyReadOnly(const String& Key);
  void CloseKey();

  // Replaced by the current key's subkey names in enumeration order; emptied when there is no
  // key or it cannot be listed.
  void GetKeyNames(TStrings& Strings) const;
  // Replaced by the current key's value names in creation order.
  void GetValueNames(TStrings& Strings) const;
  bool HasSubKeys() const;
  // Whether Key (a path, as for OpenKey) exists and can be opened for reading.
  bool KeyExists(const String& Key) const;
  bool ValueExists(const String& Name) const;
  // Removes Key, which must have no subkeys; false when that fails.
  bool DeleteKey(const String& Key);
  bool DeleteValue(const String& Name);

  // The text of a REG_SZ or REG_EXPAND_SZ value, up to its first null, nothing expanded; empty
  // when the value is missing or empty or no key is open; "Invalid data type" for another type.
  String ReadString(const String& Name) const;
  // A REG_SZ value with its terminating null.
  void WriteString(const String& Name, const String& Value);
  void WriteExpandString(const String& Name, const String& Value);
  // The 32-bit number of a REG_DWORD value; "Failed to get data" when missing, "Invalid data
  // type" for another type.
  std::int32_t ReadInteger(const String& Name) const;
  void WriteInteger(const String& Name, std::int32_t Value);
  bool ReadBool(const String& Name) const { return ReadInteger(Name) != 0; }
  void WriteBool(const String& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

 private:
  // The key a path starts from and the path below it.
  HKEY BaseKey(const String& Key, String& Path, bool& Relative) const;
  bool Open(const String& Key, platform::REGSAM Access, bool CanCreate);
  void ChangeKey(HKEY Key, const String& Path);
  void PutText(const String& Name, const String& Value, platform::DWORD Type);

  HKEY FRootKey = HKEY_CURRENT_USER;
  HKEY FCurrentKey = 0;
  String FCurrentPath;
  platform::REGSAM FAccess = platform::KEY_ALL_ACCESS;
};

}  // namespace serial
