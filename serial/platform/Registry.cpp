/*
 * Implements the registry key and value calls over hives. A handle is either a root that HiveOf
 * recognises or a KeyObject held in the HandleTable. Each call finds its key through KeyOf, checks
 * the rights granted to it, and then reads either a read-only view tree through the key's node or
 * the hive's Store through a KeyId. A key that lies above a view may exist by path alone, with
 * stored 0, until MakeStored creates it in the store at its first write. Resolve builds a key from
 * a base and relative names, and Issue grants rights and turns the key into a new handle.
 */
#include "serial/platform/Registry.h"

#include <algorithm>
#include <cstring>

#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/registry/KeyObject.h"
#include "serial/platform/registry/Names.h"

namespace serial::platform {

using namespace registry;

namespace {

// Asking for any of these rights needs a writable hive and a key outside any view; Grant refuses
// them otherwise.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// Types numbered above REG_QWORD are refused by RegSetValueExW.
constexpr DWORD kLastType = REG_QWORD;
// The only option bit RegOpenKeyExW accepts; it is accepted and otherwise ignored.
constexpr DWORD kOpenLink = 0x8;

LONG Error(DWORD error) { return static_cast<LONG>(error); }

// The key a handle names; a root gives a fresh object for its whole root.
LONG KeyOf(HKEY handle, std::shared_ptr<KeyObject>& key) {
  // A root gets a new KeyObject on every call, with an empty path and the root key id; its rights
  // follow the hive's writability, and its enumeration cursors come from the hive.
  if (auto hive = HiveOf(handle)) {
    key = std::make_shared<KeyObject>();
    key->hive = std::move(hive);
    key->stored = kRootKey;
    key->access = key->hive->Writable() ? KEY_ALL_ACCESS : KEY_READ;
    key->cursors = key->hive->RootCursors();
    return ERROR_SUCCESS;
  }
  // Any other handle must name a KeyObject in the table; an unknown handle or an object of another
  // type gives ERROR_INVALID_HANDLE.
  key = std::dynamic_pointer_cast<KeyObject>(HandleTable::Instance().Lookup(handle));
  return key ? ERROR_SUCCESS : Error(ERROR_INVALID_HANDLE);
}

// MAXIMUM_ALLOWED gives whatever the key allows. Any other request is granted exactly as asked,
// unless it contains a write right on a key that cannot be written.
LONG Grant(const KeyObject& key, REGSAM desired, REGSAM& granted) {
  const bool canWrite = !key.InView() && key.hive->Writable();
  if ((desired & MAXIMUM_ALLOWED) != 0) {
    granted = canWrite ? KEY_ALL_ACCESS : KEY_READ;
    return ERROR_SUCCESS;
  }
  if ((desired & kWriteRights) != 0 && !canWrite) return Error(ERROR_ACCESS_DENIED);
  granted = desired;
  return ERROR_SUCCESS;
}

// The stored key at path from the root; 0 when the store holds none.
LONG StoredAt(Store& store, const KeyPath& path, KeyId& id) {
  // Walks down from the root matching folded names. A missing name yields id 0 with success, and
  // any other store error is passed on.
  id = kRootKey;
  for (const std::u16string& name : path) {
    KeyId child = 0;
    const LONG found = store.FindChild(id, Folded(name), child);
    if (found == Error(ERROR_FILE_NOT_FOUND)) {
      id = 0;
      return ERROR_SUCCESS;
    }
    if (found != ERROR_SUCCESS) return found;
    id = child;
  }
  return ERROR_SUCCESS;
}

// Three cases: a base inside a view searches that view node; a full path that enters a view
// searches the hive's view tree from the top; anything else goes to the store, where missing names
// leave the id at 0.
LONG Resolve(const KeyObject& base, const KeyPath& names, KeyObject& key) {
  key.hive = base.hive;
  key.path = base.path;
  key.path.insert(key.path.end(), names.begin(), names.end());
  // The limit applies to the whole path, so a base at depth kMaxDepth-1 plus two names fails.
  if (key.path.size() > kMaxDepth) return Error(ERROR_INVALID_PARAMETER);
  if (base.InView()) {
    key.views = base.views;
    key.node = base.node->FindPath(names);
    return key.node != nullptr ? ERROR_SUCCESS : Error(ERROR_FILE_NOT_FOUND);
  }
  // A stored base can lead into a view once names are added, so the combined path is checked.
  if (base.hive->HasViews() && InView(key.path)) {
    key.views = base.hive->Views();
    key.node = key.views->FindPath(key.path);
    return key.node != nullptr ? ERROR_SUCCESS : Error(ERROR_FILE_NOT_FOUND);
  }
  Store& store = base.hive->Stored();
  if (store.Status() != ERROR_SUCCESS) return store.Status();
  KeyId id = base.stored;
  // An id of 0 means the base was not stored when it was resolved; it is looked up again by path,
  // so that a key created since then through another handle is found.
  if (id == 0) {
    if (const LONG found = StoredAt(store, base.path, id); found != ERROR_SUCCESS) return found;
  } else if (id != kRootKey) {
    if (const LONG exists = store.Exists(id); exists != ERROR_SUCCESS) return exists;
  }
  for (const std::u16string& name : names) {
    // Once one name is missing, every deeper name is missing too, so the id stays 0.
    if (id == 0) break;
    KeyId child = 0;
    const LONG found = store.FindChild(id, Folded(name), child);
    if (found != ERROR_SUCCESS && found != Error(ERROR_FILE_NOT_FOUND)) return found;
    id = found == ERROR_SUCCESS ? child : 0;
  }
  key.stored = id;
  // A key the store lacks is still valid when it lies above a view, because the view gives it
  // children.
  if (id == 0 && !key.AboveView()) return Error(ERROR_FILE_NOT_FOUND);
  return ERROR_SUCCESS;
}

// A key above a view that the store does not hold yet is made in the store before it is written.
LONG MakeStored(KeyObject& key, KeyId& id) {
  id = key.stored;
  if (id != 0) return ERROR_SUCCESS;
  bool created = false;
  // The whole path is created from the root; the result is kept in the key so that later writes
  // through the same handle reuse it.
  if (const LONG made = key.hive->Stored().CreatePath(kRootKey, key.path, id, created); made != ERROR_SUCCESS) {
    return made;
  }
  key.stored = id;
  return ERROR_SUCCESS;
}

// Rights are checked before any object is made, so a denied request leaves no handle behind; the
// fields are moved into a new object owned by the table, and the argument is left emptied.
LONG Issue(KeyObject&& key, REGSAM desired, HKEY* result) {
  REGSAM granted = 0;
  if (const LONG granting = Grant(key, desired, granted); granting != ERROR_SUCCESS) return granting;
  auto object = std::make_shared<KeyObject>();
  object->hive = std::move(key.hive);
  object->path = std::move(key.path);
  object->stored = key.stored.load();
  object->views = std::move(key.views);
  object->node = key.node;
  object->access = granted;
  *result = HandleTable::Instance().Insert(std::move(object));
  return ERROR_SUCCESS;
}

// The names of the key's subkeys in enumeration order, for keys whose list is not the store's.
LONG SubkeyNames(const KeyObject& key, std::vector<std::u16string>& names) {
  // A key inside a view lists its node's children in the node's order. A stored key lists the
  // store's subkeys, and a key above a view also adds view names not already stored, compared
  // folded.
  names.clear();
  if (key.InView()) {
    for (const auto& child : key.node->Children()) names.push_back(child->Name());
    return ERROR_SUCCESS;
  }
  if (const KeyId id = key.stored; id != 0) {
    if (const LONG listed = key.hive->Stored().SubkeyNames(id, names); listed != ERROR_SUCCESS) return listed;
  }
  if (key.AboveView()) {
    for (std::u16string& name : ViewAncestorChildren(key.path)) {
      const bool stored = std::any_of(names.begin(), names.end(),
                                      [&](const std::u16string& other) { return Folded(other) == Folded(name); });
      if (!stored) names.push_back(std::move(name));
    }
    // Only a merged list is sorted by folded name; a list taken from the store alone keeps the
    // store's order.
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return CompareFolded(Folded(a), Folded(b)) < 0; });
  }
  return ERROR_SUCCESS;
}

// data points either into a view value or into this Value's own stored member, and it must be set
// by FromView or FromStore before use.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  const std::vector<BYTE>* data = nullptr;
  StoredValue stored;  // holds the data of a stored value
};

void FromView(const ViewValue& view, Value& value) {
  value.name = view.name;
  value.type = view.type;
  value.data = &view.data;
}

// data points at a member of this same Value, so the Value has to be used where it stands.
void FromStore(Value& value) {
  value.name = value.stored.name;
  value.type = value.stored.type;
  value.data = &value.stored.data;
}

// Hands the value's type and data to the caller as RegQueryValueExW does.
LONG GiveData(const Value& value, DWORD* type, BYTE* data, DWORD* size) {
  if (type != nullptr) *type = value.type;
  const auto needed = static_cast<DWORD>(value.data->size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, value.data->data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

bool Has(const KeyObject& key, REGSAM right) { return (key.access & right) != 0; }

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult) {
  // The result pointer is required, and only kOpenLink is accepted among the options.
  if (phkResult == nullptr || (ulOptions & ~kOpenLink) != 0) return Error(ERROR_INVALID_PARAMETER);
  KeyPath names;
  if (!SplitPath(FromPointer(lpSubKey), names)) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> base;
  if (const LONG found = KeyOf(hKey, base); found != ERROR_SUCCESS) return found;
  // An empty subkey on a root gives back the root handle itself, with no new handle and no rights
  // check; RegCloseKey treats it as a no-op.
  if (names.empty() && HiveOf(hKey)) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  KeyObject key;
  if (const LONG resolved = Resolve(*base, names, key); resolved != ERROR_SUCCESS) return resolved;
  return Issue(std::move(key), samDesired, phkResult);
}

LONG RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, WCHAR* lpClass, DWORD dwOptions,
                     REGSAM samDesired, const void* lpSecurityAttributes, HKEY* phkResult, DWORD* lpdwDisposition) {
  (void)lpClass;
  (void)dwOptions;
  (void)lpSecurityAttributes;
  // Class, options and security attributes are accepted and ignored.
  if (phkResult == nullptr || lpSubKey == nullptr || Reserved != 0) return Error(ERROR_INVALID_PARAMETER);
  KeyPath names;
  if (!SplitPath(FromPointer(lpSubKey), names)) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> base;
  if (const LONG found = KeyOf(hKey, base); found != ERROR_SUCCESS) return found;
  KeyObject key;
  const LONG resolved = Resolve(*base, names, key);
  if (resolved == ERROR_SUCCESS) {
    // An existing key is opened rather than created.
    if (lpdwDisposition != nullptr) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return Issue(std::move(key), samDesired, phkResult);
  }
  // Only a missing key goes on to creation; any other failure is returned.
  if (resolved != Error(ERROR_FILE_NOT_FOUND)) return resolved;
  // Views are never written, nor is a root the process may not write.
  if (key.InView() || base->InView() || (base->hive->HasViews() && InView(key.path)) || !base->hive->Writable()) {
    return Error(ERROR_ACCESS_DENIED);
  }
  KeyId baseId = 0;
  // The base may itself be unstored, above a view, so it is stored first and the new path hangs
  // beneath it.
  if (const LONG made = MakeStored(*base, baseId); made != ERROR_SUCCESS) return made;
  KeyId id = 0;
  bool created = false;
  if (const LONG made = base->hive->Stored().CreatePath(baseId, names, id, created); made != ERROR_SUCCESS) return made;
  key.stored = id;
  // The disposition comes from whether CreatePath made a new key.
  if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return Issue(std::move(key), samDesired, phkResult);
}

LONG RegCloseKey(HKEY hKey) {
  // Root handles are never in the table, so closing one succeeds without any change.
  if (HiveOf(hKey)) return ERROR_SUCCESS;
  HandleTable& table = HandleTable::Instance();
  if (!std::dynamic_pointer_cast<KeyObject>(table.Lookup(hKey)) || !table.Remove(hKey)) {
    return Error(ERROR_INVALID_HANDLE);
  }
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, WCHAR* lpName, DWORD* lpcchName, DWORD* lpReserved, WCHAR* lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime) {
  (void)lpReserved;
  if (lpName == nullptr || lpcchName == nullptr) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_ENUMERATE_SUB_KEYS)) return Error(ERROR_ACCESS_DENIED);
  std::u16string name;
  // View keys and keys above a view rebuild their full list on each call and index into it; stored
  // keys ask the store, passing the handle's subkey cursor.
  if (key->InView() || key->AboveView()) {
    std::vector<std::u16string> names;
    if (const LONG listed = SubkeyNames(*key, names); listed != ERROR_SUCCESS) return listed;
    if (dwIndex >= names.size()) return Error(ERROR_NO_MORE_ITEMS);
    name = std::move(names[dwIndex]);
  } else if (const LONG listed = key->hive->Stored().SubkeyAt(key->stored, dwIndex, name, key->cursors->subkeys);
             listed != ERROR_SUCCESS) {
    return listed;
  }
  // The name plus its terminator must fit, counted in characters; on failure *lpcchName is left as
  // it was.
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), lpName);
  lpName[name.size()] = 0;
  *lpcchName = static_cast<DWORD>(name.size());
  // Keys have no class and no write time here, so these are reported as empty and zero.
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass != nullptr) *lpcchClass = 0;
  if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = {};
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyW(HKEY hKey, WCHAR* lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                      DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  (void)lpReserved;
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_QUERY_VALUE)) return Error(ERROR_ACCESS_DENIED);
  StoredKeyInfo info;
  // Subkey figures for view keys and keys above a view come from the merged name list, and name
  // lengths are counted in characters.
  if (key->InView() || key->AboveView()) {
    std::vector<std::u16string> names;
    if (const LONG listed = SubkeyNames(*key, names); listed != ERROR_SUCCESS) return listed;
    info.subkeys = static_cast<DWORD>(names.size());
    for (const std::u16string& name : names)
      info.maxSubkeyName = std::max(info.maxSubkeyName, static_cast<DWORD>(name.size()));
  }
  if (key->InView()) {
    for (const ViewValue& value : key->node->Values()) {
      ++info.values;
      info.maxValueName = std::max(info.maxValueName, static_cast<DWORD>(value.name.size()));
      info.maxValueData = std::max(info.maxValueData, static_cast<DWORD>(value.data.size()));
    }
  } else if (const KeyId id = key->stored; id != 0) {
    // Info overwrites every field, so the merged subkey figures are saved and put back for keys
    // above a view.
    const StoredKeyInfo listed = info;
    if (const LONG read = key->hive->Stored().Info(id, info); read != ERROR_SUCCESS) return read;
    if (key->AboveView()) {
      info.subkeys = listed.subkeys;
      info.maxSubkeyName = listed.maxSubkeyName;
    }
  }
  if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass != nullptr) *lpcchClass = 0;
  if (lpcSubKeys != nullptr) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen != nullptr) *lpcbMaxSubKeyLen = info.maxSubkeyName;
  if (lpcbMaxClassLen != nullptr) *lpcbMaxClassLen = 0;
  if (lpcValues != nullptr) *lpcValues = info.values;
  if (lpcbMaxValueNameLen != nullptr) *lpcbMaxValueNameLen = info.maxValueName;
  if (lpcbMaxValueLen != nullptr) *lpcbMaxValueLen = info.maxValueData;
  if (lpcbSecurityDescriptor != nullptr) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime != nullptr) {
    // The 64-bit write time is split into the FILETIME's low and high 32-bit halves.
    lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(info.written & 0xFFFFFFFF);
    lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(info.written) >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
  (void)lpReserved;
  const std::u16string_view name = FromPointer(lpValueName);
  // A data buffer without a size pointer is refused, as is an invalid value name.
  if ((lpData != nullptr && lpcbData == nullptr) || !IsValidValueName(name)) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_QUERY_VALUE)) return Error(ERROR_ACCESS_DENIED);
  Value value;
  if (key->InView()) {
    const ViewValue* view = key->node->FindValue(name);
    if (view == nullptr) return Error(ERROR_FILE_NOT_FOUND);
    FromView(*view, value);
  } else {
    const KeyId id = key->stored;
    // An unstored key above a view holds no values.
    if (id == 0) return Error(ERROR_FILE_NOT_FOUND);
    if (const LONG read = key->hive->Stored().GetValue(id, name, value.stored); read != ERROR_SUCCESS) return read;
    FromStore(value);
  }
  return GiveData(value, lpType, lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  const std::u16string_view name = FromPointer(lpValueName);
  // All argument checks come before the handle is looked up.
  if (Reserved != 0 || dwType > kLastType || (lpData == nullptr && cbData != 0) || cbData > kMaxValueBytes ||
      !IsValidValueName(name)) {
    return Error(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_SET_VALUE)) return Error(ERROR_ACCESS_DENIED);
  KeyId id = 0;
  // Keys inside a view never hold KEY_SET_VALUE, since Grant refuses write rights there; an
  // unstored key above a view has its path created here.
  if (const LONG made = MakeStored(*key, id); made != ERROR_SUCCESS) return made;
  return key->hive->Stored().SetValue(id, name, dwType, lpData, cbData);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, WCHAR* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  (void)lpReserved;
  if (lpValueName == nullptr || lpcchValueName == nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return Error(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_QUERY_VALUE)) return Error(ERROR_ACCESS_DENIED);
  Value value;
  if (key->InView()) {
    // View values are indexed directly in the node's order; stored values go through the store
    // with the handle's value cursor.
    if (dwIndex >= key->node->Values().size()) return Error(ERROR_NO_MORE_ITEMS);
    FromView(key->node->Values()[dwIndex], value);
  } else {
    const KeyId id = key->stored;
    if (id == 0) return Error(ERROR_NO_MORE_ITEMS);
    if (const LONG read = key->hive->Stored().ValueAt(id, dwIndex, value.stored, key->cursors->values);
        read != ERROR_SUCCESS) {
      return read;
    }
    FromStore(value);
  }
  // A name buffer that is too short stops the call before any data is handed over.
  if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::copy(value.name.begin(), value.name.end(), lpValueName);
  lpValueName[value.name.size()] = 0;
  *lpcchValueName = static_cast<DWORD>(value.name.size());
  return GiveData(value, lpType, lpData, lpcbData);
}

LONG RegDeleteValueW(HKEY hKey, const WCHAR* lpValueName) {
  const std::u16string_view name = FromPointer(lpValueName);
  if (!IsValidValueName(name)) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  if (!Has(*key, KEY_SET_VALUE)) return Error(ERROR_ACCESS_DENIED);
  const KeyId id = key->stored;
  // An unstored key has no values to delete.
  if (id == 0) return Error(ERROR_FILE_NOT_FOUND);
  return key->hive->Stored().DeleteValue(id, name);
}

LONG RegDeleteKeyW(HKEY hKey, const WCHAR* lpSubKey) {
  if (lpSubKey == nullptr) return Error(ERROR_INVALID_PARAMETER);
  KeyPath names;
  if (!SplitPath(FromPointer(lpSubKey), names)) return Error(ERROR_INVALID_PARAMETER);
  std::shared_ptr<KeyObject> base;
  if (const LONG found = KeyOf(hKey, base); found != ERROR_SUCCESS) return found;
  KeyObject key;
  if (const LONG resolved = Resolve(*base, names, key); resolved != ERROR_SUCCESS) return resolved;
  // A view, a key above one (it has the view below it) and a root are never deleted.
  const KeyId id = key.stored;
  // An unstored key, one with id 0, is refused as well.
  if (key.InView() || key.AboveView() || !key.hive->Writable() || key.path.empty() || id == 0) {
    return Error(ERROR_ACCESS_DENIED);
  }
  return key.hive->Stored().DeleteKey(id);
}

LONG RegFlushKey(HKEY hKey) {
  std::shared_ptr<KeyObject> key;
  if (const LONG found = KeyOf(hKey, key); found != ERROR_SUCCESS) return found;
  // A view has nothing to write, so flushing it succeeds; any other key flushes its hive's whole
  // store.
  if (key->InView()) return ERROR_SUCCESS;
  return key->hive->Stored().Flush();
}

}  // namespace serial::platform
