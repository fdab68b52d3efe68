/*
 * Implements TRegistry on the platform registry calls, keeping a root key and at most one open
 * current key with its path. BaseKey picks where each path starts, and Open with ChangeKey swaps
 * the current key. The read and write methods convert values to and from little-endian bytes.
 * Names holding a null character are refused before any call. Failures of value access become
 * ERegistryException with the value's name.
 */
#include "serial/framework/Registry.h"

#include <vector>

namespace serial {

using namespace platform;

namespace {

constexpr Char kBackslash = u'\\';

// The registry calls take names through c_str(), so an embedded null would cut the name short;
// such names are refused up front.
bool HasNull(const String& text) { return text.find(Char(0)) != String::npos; }

[[noreturn]] void Fail(const char16_t* text, const String& Name) {
  throw ERegistryException(String(text) + u" '" + Name + u"'");
}

// The value's type and bytes; ERROR_SUCCESS, or the error of the query.
LONG Query(HKEY key, const String& Name, DWORD& type, std::vector<BYTE>& data) {
  for (;;) {
    DWORD size = 0;
    if (const LONG sized = RegQueryValueExW(key, Name.c_str(), nullptr, &type, nullptr, &size);
        sized != ERROR_SUCCESS) {
      return sized;
    }
    data.resize(size);
    const LONG read = RegQueryValueExW(key, Name.c_str(), nullptr, &type, data.data(), &size);
    if (read == ERROR_MORE_DATA) continue;  // written meanwhile: ask for the size again
    // The read may return fewer bytes than were sized, so data is cut to the size returned.
    data.resize(size);
    return read;
  }
}

// The names of a key's subkeys or values, in enumeration order, into Strings.
void ListNames(HKEY key, bool subkeys, TStrings& Strings) {
  Strings.Clear();
  // Strings is cleared first, so no open key, or a failed info query, leaves it empty.
  if (key == 0) return;
  DWORD longest = 0;
  // Asks for the longest subkey or value name length in characters, without the terminating null;
  // hence the +1 below.
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, subkeys ? &longest : nullptr, nullptr, nullptr,
                       subkeys ? nullptr : &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::vector<WCHAR> name(longest + 1);
  for (DWORD index = 0;;) {
    // length is reset on each pass because the enumeration call overwrites it with the length of
    // the name it returned.
    auto length = static_cast<DWORD>(name.size());
    const LONG result = subkeys ? RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr)
                                : RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);  // a longer name was added meanwhile
      continue;
    }
    // ERROR_NO_MORE_ITEMS ends the listing normally; any other error also stops it, keeping the
    // names gathered so far.
    if (result != ERROR_SUCCESS) return;
    Strings.Add(String(name.data(), length));
    ++index;
  }
}

// Decodes little-endian UTF-16 units up to the first null, ignoring an odd trailing byte. For
// example, bytes 41 00 42 00 00 00 give "AB".
String TextOf(const std::vector<BYTE>& data) {
  String text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<Char>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(REGSAM AAccess) : FAccess(AAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY Value) {
  if (Value == FRootKey) return;
  FRootKey = Value;
  CloseKey();
}

HKEY TRegistry::BaseKey(const String& Key, String& Path, bool& Relative) const {
  // A path is relative unless it starts with a backslash. From an open key, "\Software\X" becomes
  // "Software\X" taken from the root, while "X" starts at the current key.
  Relative = Key.empty() || Key[0] != kBackslash;
  Path = Relative ? Key : Key.substr(1);
  return Relative && FCurrentKey != 0 ? FCurrentKey : FRootKey;
}

bool TRegistry::Open(const String& Key, REGSAM Access, bool CanCreate) {
  String path;
  bool relative = false;
  const HKEY base = BaseKey(Key, path, relative);
  HKEY opened = 0;
  LONG result = ERROR_INVALID_PARAMETER;
  if (!HasNull(Key)) {
    // An empty path is only opened, never created, so it reopens the base key itself.
    result = !CanCreate || path.empty() ? RegOpenKeyExW(base, path.c_str(), 0, Access, &opened)
                                        : RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                          Access, nullptr, &opened, nullptr);
  }
  if (result != ERROR_SUCCESS) return false;
  // A trailing backslash is dropped only from the stored path, after the open has succeeded.
  if (path.ends_with(kBackslash)) path.pop_back();
  // CurrentPath stays relative to the root: with "A\B" open, a relative open of "C" stores
  // "A\B\C", and a relative open of "" stores "A\B".
  if (relative && FCurrentKey != 0 && !path.empty()) path = FCurrentPath + kBackslash + path;
  if (relative && FCurrentKey != 0 && path.empty()) path = FCurrentPath;
  ChangeKey(opened, path);
  return true;
}

void TRegistry::ChangeKey(HKEY Key, const String& Path) {
  // The new key is open before the old one closes; opening a root gives the root back.
  const HKEY old = FCurrentKey;
  FCurrentKey = Key;
  FCurrentPath = Path;
  if (old != 0 && old != Key) RegCloseKey(old);
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) {
  if (Open(Key, FAccess, CanCreate)) return true;
  CloseKey();
  return false;
}

bool TRegistry::OpenKeyReadOnly(const String& Key) {
  // Tries full read access first, then query-only access, so a key that allows only querying its
  // values still opens.
  if (Open(Key, KEY_READ, false) || Open(Key, KEY_QUERY_VALUE, false)) return true;
  CloseKey();
  return false;
}

void TRegistry::CloseKey() {
  if (FCurrentKey == 0) return;
  RegCloseKey(FCurrentKey);
  FCurrentKey = 0;
  FCurrentPath.clear();
}

void TRegistry::GetKeyNames(TStrings& Strings) const { ListNames(FCurrentKey, true, Strings); }

void TRegistry::GetValueNames(TStrings& Strings) const { ListNames(FCurrentKey, false, Strings); }

bool TRegistry::HasSubKeys() const {
  DWORD subkeys = 0;
  return FCurrentKey != 0 &&
         RegQueryInfoKeyW(FCurrentKey, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys > 0;
}

bool TRegistry::KeyExists(const String& Key) const {
  if (HasNull(Key)) return false;
  String path;
  bool relative = false;
  const HKEY base = BaseKey(Key, path, relative);
  HKEY opened = 0;
  // Tries the same two access levels as OpenKeyReadOnly; the handle is only tested and then
  // closed, never kept as the current key.
  if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS &&
      RegOpenKeyExW(base, path.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return false;
  }
  // When an empty path gave back the base handle itself, that handle is not closed, since it is
  // the root or the current key.
  if (opened != base) RegCloseKey(opened);
  return true;
}

bool TRegistry::ValueExists(const String& Name) const {
  return FCurrentKey != 0 && !HasNull(Name) &&
         RegQueryValueExW(FCurrentKey, Name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const String& Key) {
  if (HasNull(Key)) return false;
  String path;
  bool relative = false;
  const HKEY base = BaseKey(Key, path, relative);
  // An empty path gives false, so the root or the current key itself is never deleted.
  return !path.empty() && RegDeleteKeyW(base, path.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const String& Name) {
  return FCurrentKey != 0 && !HasNull(Name) && RegDeleteValueW(FCurrentKey, Name.c_str()) == ERROR_SUCCESS;
}

String TRegistry::ReadString(const String& Name) const {
  // Unlike ReadInteger, no open key and a missing value both read as empty text instead of
  // throwing.
  if (FCurrentKey == 0) return {};
  if (HasNull(Name)) Fail(u"Failed to get data for", Name);
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  const LONG result = Query(FCurrentKey, Name, type, data);
  if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return {};
  if (result != ERROR_SUCCESS) Fail(u"Failed to get data for", Name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) Fail(u"Invalid data type for", Name);
  return TextOf(data);
}

void TRegistry::PutText(const String& Name, const String& Value, DWORD Type) {
  std::vector<BYTE> data;
  // The bytes are UTF-16 little-endian plus a two-byte null; for example, "Hi" becomes 48 00 69 00
  // 00 00, six bytes.
  data.reserve((Value.size() + 1) * 2);
  for (const Char unit : Value) {
    data.push_back(static_cast<BYTE>(unit & 0xFF));
    data.push_back(static_cast<BYTE>(unit >> 8));
  }
  data.insert(data.end(), {0, 0});
  if (FCurrentKey == 0 || HasNull(Name) ||
      RegSetValueExW(FCurrentKey, Name.c_str(), 0, Type, data.data(), static_cast<DWORD>(data.size())) !=
          ERROR_SUCCESS) {
    Fail(u"Failed to set data for", Name);
  }
}

void TRegistry::WriteString(const String& Name, const String& Value) { PutText(Name, Value, REG_SZ); }

void TRegistry::WriteExpandString(const String& Name, const String& Value) { PutText(Name, Value, REG_EXPAND_SZ); }

std::int32_t TRegistry::ReadInteger(const String& Name) const {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (FCurrentKey == 0 || HasNull(Name) || Query(FCurrentKey, Name, type, data) != ERROR_SUCCESS) {
    Fail(u"Failed to get data for", Name);
  }
  if (type != REG_DWORD) Fail(u"Invalid data type for", Name);
  // A REG_DWORD value must be exactly four bytes; any other length is reported as unreadable, not
  // as a wrong type.
  if (data.size() != 4) Fail(u"Failed to get data for", Name);
  // Assembles the bytes little-endian: FF FF FF FF gives 0xFFFFFFFF, which the signed cast reads
  // as -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                   static_cast<std::uint32_t>(data[2]) << 16 |
                                   static_cast<std::uint32_t>(data[3]) << 24);
}

void TRegistry::WriteInteger(const String& Name, std::int32_t Value) {
  // Splits the value's unsigned bits into little-endian bytes; for example, -2 is written as FE FF
  // FF FF.
  const auto bits = static_cast<std::uint32_t>(Value);
  const BYTE data[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8), static_cast<BYTE>(bits >> 16),
                        static_cast<BYTE>(bits >> 24)};
  if (FCurrentKey == 0 || HasNull(Name) ||
      RegSetValueExW(FCurrentKey, Name.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS) {
    Fail(u"Failed to set data for", Name);
  }
}

}  // namespace serial
