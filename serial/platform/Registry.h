#pragma once
// The registry: a tree of keys holding named, typed values, with the Windows functions and their
// documented meaning. Every function returns a LONG error number (0 on success) and leaves the
// thread's last error alone.
//
// Roots. HKEY_CURRENT_USER is the user's store; HKEY_LOCAL_MACHINE the machine's, with two
// parts that are views built from the serial devices present, never stored (registry/DeviceViews.h):
//   SYSTEM\CurrentControlSet\Enum         the devices in the Windows layout
//   HARDWARE\DEVICEMAP\SERIALCOMM         one REG_SZ value per port present now
// Views are read-only: asking for write access to a key inside one, or writing, gives 5.
//
// Stores. One SQLite database per root (schema: registry/Store.h):
//   HKEY_CURRENT_USER    $XDG_CONFIG_HOME/vantiro/registry.db (~/.config/vantiro/ when
//                        XDG_CONFIG_HOME is unset, empty or not absolute)
//   HKEY_LOCAL_MACHINE   /var/lib/vantiro/registry.db: everyone reads, only root writes (for
//                        anyone else a write or a write access right gives 5)
// The environment variable VANTIRO_REGISTRY_DIR=<directory>, when set, puts both stores in that
// directory instead (user.db and machine.db), and both are writable there: every test sets it to
// a fresh folder of its own. VANTIRO_REGISTRY_VIEWS=<store file> serves the two views from the
// keys at the same paths in that store file (read-only) instead of the devices present: tests
// build such a file with registry/Store.h. Both variables are read at every open from a root,
// so a change takes effect at the next open; keys already open stay where they are.
//
// Several threads and processes may use one store at once: every write call is one transaction,
// and a call that finds the store busy waits for it up to 10 s. A write that has returned
// survives the process being killed; RegFlushKey also makes it survive a power cut.
//
// Only a path where nothing is becomes a new store. Any other file there that is not a store of
// ours (an empty file, another program's database, a file that is not a database) is never
// changed, nor is a damaged store: every call on that root fails with 1009 (not a database of
// ours) or 1015 (a damaged database), and the path and reason are written once on stderr. A root
// whose store could not be used is tried again at its next call, so a failure that passes (a
// folder that could not be made) lasts only as long as its cause.
//
// Names. Key and value names compare without regard to case and keep the case they were created
// with. A key name is 1 to 255 UTF-16 units without a backslash; a path joins names with
// single backslashes (one trailing backslash is allowed); a key lies at most 512 levels below
// its root. A value name is 0 to 16383 units (empty: the key's default value). Names must be
// valid UTF-16. A name or path that breaks these rules fails with 87; nothing is truncated.
// Subkeys enumerate in the order of their upper-cased names (by code point), values in the order
// they were created. A handle remembers where its last enumeration call stood, so index i+1 after
// index i (or index i again) takes one lookup however large the key; after a change to the key,
// or at another index, the index is counted from the first. Value data are kept as given, up to
// 1 MiB: text types as UTF-16LE with their terminating null, REG_DWORD as 4 little-endian bytes,
// REG_QWORD as 8.

#include <cstdint>

#include "serial/platform/Types.h"

namespace serial::platform {

using LONG = std::int32_t;
using HKEY = HANDLE;
using REGSAM = DWORD;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
inline constexpr REGSAM KEY_READ = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Error numbers of the registry besides those of Types.h.
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Common failures of every function below: 6 for a handle that names no open key; 87 for a bad
// name or a null pointer the function needs; 1018 when the key was deleted since it was opened;
// 1009, 1015 or 1016 when the store cannot be read or written; 5 for a write (or write access
// right) on a read-only root or view, or without the right on the handle.

// Opens the key at lpSubKey below hKey (null or empty: hKey itself; for a root, the root is given
// back). 2 when it does not exist. samDesired is checked against the store: read rights always,
// write rights only where writing is allowed. ulOptions must be 0.
LONG RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);

// Opens the key at lpSubKey below hKey, creating it and every missing key above it first.
// *lpdwDisposition (may be null) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Creating
// needs a writable store (else 5); lpClass and lpSecurityAttributes are ignored.
LONG RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, WCHAR* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, HKEY* phkResult, DWORD* lpdwDisposition);

// Closes a key handle. Closing a root does nothing and succeeds.
LONG RegCloseKey(HKEY hKey);

// The name of subkey dwIndex in enumeration order. *lpcchName: the buffer's size in characters,
// on success the name's length without its null. 234 when the name and its null do not fit (the
// buffer is left as it was); 259 past the last subkey. Needs KEY_ENUMERATE_SUB_KEYS. Class
// arguments may be null; a given class gets the empty text.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved, WCHAR* lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime);

// Counts and longest sizes of the key's contents; each pointer may be null. Name lengths are in
// characters without the null, data lengths in bytes. Class and security sizes are 0. Needs
// KEY_QUERY_VALUE.
LONG RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                      DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

// The type and data of the value lpValueName (null or empty: the default value). With lpData
// null, *lpcbData (if given) gets the size. With a buffer too small: 234 and *lpcbData the size
// needed (the buffer's content is unspecified). 2 when the value does not exist. Needs
// KEY_QUERY_VALUE.
LONG RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData);

// Stores the value lpValueName, replacing one of that name (which keeps its place in the
// enumeration order). dwType is any of the types above; text types are stored as given. Needs
// KEY_SET_VALUE.
LONG RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

// Value dwIndex in creation order: its name (*lpcchValueName as for RegEnumKeyExW), type and data
// (as RegQueryValueExW). 234 when the name or the data do not fit; 259 past the last value.
// Needs KEY_QUERY_VALUE.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

// Removes a value; 2 when it does not exist. Needs KEY_SET_VALUE.
LONG RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName);

// Removes the key lpSubKey (empty: hKey's own key) with its values; a key that has subkeys is
// refused with 5, as is a root. Handles open on it fail with 1018 from then on, in every process,
// whatever is made afterwards (the same path made again is another key).
LONG RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey);

// Writes the key's store to disk, so what was written survives a power cut.
LONG RegFlushKey(HKEY hKey);

// Holds an opened key and closes it when it goes.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != 0) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  // Where an open or create function puts the key.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }
  operator HKEY() const { return key_; }

 private:
  HKEY key_ = 0;
};

}  // namespace serial::platform
