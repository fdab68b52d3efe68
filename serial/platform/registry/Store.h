#pragma once
// One registry root kept in a SQLite database file. Internal to the registry; tests use it to
// build the fixture stores that VANTIRO_REGISTRY_VIEWS names.
//
// Schema (look inside with: sqlite3 ~/.config/vantiro/registry.db '.schema'):
//   PRAGMA application_id = 1448232263 ('VREG'); PRAGMA user_version = 1;
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, -- 1 is the root, whose name is empty; never reused
//        parent INTEGER,                    -- NULL for the root
//        name TEXT,                         -- as created, UTF-8
//        folded TEXT,                       -- upper-cased name: lookups and enumeration order
//        written INTEGER)                   -- last change of the key, 100 ns units since 1601;
//                                           -- grows with every change, so it also tells one
//     UNIQUE(parent, folded)
//   vals(id INTEGER PRIMARY KEY,            -- creation order
//        key INTEGER,                       -- keys.id
//        name TEXT, folded TEXT,            -- as for keys; '' is the default value
//        type INTEGER,                      -- REG_SZ, REG_DWORD, ...
//        data BLOB)                         -- the bytes as Windows keeps them
//     UNIQUE(key, folded), INDEX(key, id)
// For example, the names and types of one key's values:
//   SELECT v.name, v.type FROM vals v JOIN keys k ON v.key = k.id WHERE k.folded = 'COMPORT1';
// Stores of earlier versions (keys without AUTOINCREMENT, no index of vals by id) are brought up
// to date when opened for writing (StoreFile.h); read-only, they are read as they are.
//
// The database is in WAL mode; each write is one transaction; a busy store is waited for up to
// 10 s, also while it is opened. Only a path where nothing is can become a store; a file whose
// application_id is not ours (an empty file, another program's database, not a database) is never
// opened for writing: every call returns 1009; a damaged database 1015; any other failure of
// SQLite 1016 (each reported once per store on stderr, a failure with SQLite's extended result
// code). Every member is safe from several threads at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serial/platform/Registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace serial::platform::registry {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKey = 1;

class Use;

struct StoredValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct StoredKeyInfo {
  DWORD subkeys = 0;
  DWORD maxSubkeyName = 0;  // units
  DWORD values = 0;
  DWORD maxValueName = 0;  // units
  DWORD maxValueData = 0;  // bytes
  std::int64_t written = 0;
};

// Where a walk by index stands on one handle: the index last served, that entry's place in the
// order (the folded name of a subkey, the row id of a value) and the key's change stamp then.
// Only the store's calls use it, under the store's lock.
template <class Position>
struct Cursor {
  bool valid = false;
  DWORD index = 0;
  Position at{};
  std::int64_t stamp = 0;
};
struct Cursors {
  Cursor<std::string> subkeys;
  Cursor<KeyId> values;
};

// Every key and value of a store, as loaded for a view.
struct StoredKeyRow {
  KeyId id = 0;
  KeyId parent = 0;  // 0 for the root
  std::u16string name;
};
struct StoredValueRow {
  KeyId key = 0;
  StoredValue value;
};

class Store {
 public:
  // Opens the store at path; a writable store is created, with its directory, when nothing is
  // there. A read-only store that does not exist is an empty root. Never fails: a store that
  // cannot be used gives its error in Status() and from every call.
  static std::shared_ptr<Store> Open(const std::string& path, bool writable);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  LONG Status() const { return status_; }
  const std::string& Path() const { return path_; }
  bool Writable() const { return writable_; }

  // 0 when the key still exists, else 1018.
  LONG Exists(KeyId key);
  // The child of that folded name: 0, or 2 when there is none.
  LONG FindChild(KeyId parent, std::u16string_view folded, KeyId& child);
  // Opens names[...] below base, creating what is missing, in one transaction.
  LONG CreatePath(KeyId base, const std::vector<std::u16string>& names, KeyId& key, bool& created);
  // Subkey names in enumeration order.
  LONG SubkeyNames(KeyId key, std::vector<std::u16string>& names);
  // Entry index of the key's subkeys or values, 259 past the last. Index i+1 after index i (or i
  // again) is found from the cursor in the time of one lookup, while the key stays unchanged.
  LONG SubkeyAt(KeyId key, DWORD index, std::u16string& name, Cursor<std::string>& cursor);
  LONG Info(KeyId key, StoredKeyInfo& info);
  LONG GetValue(KeyId key, std::u16string_view name, StoredValue& value);  // 2 when missing
  LONG ValueAt(KeyId key, DWORD index, StoredValue& value, Cursor<KeyId>& cursor);
  LONG SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  // 5 when the key has subkeys or is the root.
  LONG DeleteKey(KeyId key);
  // Moves what was written into the database file and syncs it to disk.
  LONG Flush();
  LONG ReadAll(std::vector<StoredKeyRow>& keys, std::vector<StoredValueRow>& values);

 private:
  Store(std::string path, bool writable) : path_(std::move(path)), writable_(writable) {}
  LONG OpenDatabase();
  // What opening does once the database is open; repeated while the store is busy.
  LONG SetUp();
  LONG CheckOurs();
  LONG Upgrade();
  sqlite3_stmt* Prepare(const char* sql);
  LONG Failure(int sqliteCode);
  LONG Execute(const char* sql);
  LONG ExistsLocked(KeyId key);
  // The value a query's step found; none when it found no row and the key still exists.
  LONG TakeValue(Use& use, int step, KeyId key, StoredValue& value, LONG none);
  LONG Touch(KeyId key);
  template <class Work>
  LONG Write(Work&& work);
  // Serves entry index of the key through the cursor. sql gives for the key ?1 its stamp and the
  // entry ?3 places after the one at place ?2 (the entry's place, NULL past the last, then the
  // rest); take reads the entry from that row and gives its place.
  template <class Position, class Take>
  LONG Enumerate(KeyId key, const char* sql, DWORD index, Cursor<Position>& cursor, Take&& take);

  const std::string path_;
  const bool writable_;
  LONG status_ = ERROR_SUCCESS;
  int lastFailure_ = 0;        // the SQLite code last turned into an error: tells a busy store
  bool retryingBusy_ = false;  // while opening tries a busy store again, busy is not reported
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace serial::platform::registry
