/*
 * Keeps a registry root's keys and values in an SQLite file, with one mutex per Store serializing
 * its calls. Open checks or creates the file, opens it, and runs SetUp (schema version, integrity
 * check, WAL, layout upgrade), retrying while another connection keeps the file busy. The outcome
 * is kept in status_, which the public calls return first when it is a failure. Reads use prepared
 * statements cached by SQL and wrapped in Use. Writes go through Write, which takes an immediate
 * transaction, commits on success and rolls back otherwise. Failure turns SQLite result codes into
 * registry error codes, and a read-only store with no file yet (db_ null) acts as an empty root.
 */
#include "serial/platform/registry/Store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/registry/Names.h"
#include "serial/platform/registry/StoreFile.h"

namespace serial::platform::registry {

namespace {

// The busy wait lasts up to 10 seconds; between set-up retries the pause doubles from 1 ms to a
// cap of 50 ms: 1, 2, 4, 8, 16, 32, 50, 50 ms.
constexpr int kBusyMilliseconds = 10000;
constexpr auto kFirstBusyPause = std::chrono::milliseconds(1);
constexpr auto kLongestBusyPause = std::chrono::milliseconds(50);

// Once per store path and process: a broken store would otherwise fill the terminal.
void ReportOnce(const std::string& path, const std::string& reason) {
  // Keyed by path alone: once a path is reported, a later, different reason for it is not printed.
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard lock(mutex);
  if (reported.insert(path).second) {
    std::fprintf(stderr, "vantiro: registry store %s: %s; it is left as it is\n", path.c_str(), reason.c_str());
  }
}

}  // namespace

// Resets a statement when the step that used it ends, whatever the outcome.
class Use {
 public:
  // The statement comes from Prepare's cache and is not owned here; ~Store finalizes it. A null
  // statement makes the Use false and its destruction does nothing.
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  // Resetting ends a statement stopped before SQLITE_DONE, releasing what SQLite holds for it, and
  // clearing the bindings leaves the cached statement ready for its next use.
  ~Use() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  explicit operator bool() const { return statement_ != nullptr; }
  Use& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Use& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since callers often pass a temporary such as a
    // ToUtf8 result.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Use& BindBlob(int index, const BYTE* data, DWORD size) {
    // A zero size still binds a non-null pointer, so an empty value is stored as a zero-length
    // blob and not as NULL.
    sqlite3_bind_blob(statement_, index, size == 0 ? "" : static_cast<const void*>(data), static_cast<int>(size),
                      SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(statement_); }
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
  // The size is read after the text so it is that of the UTF-8 text just fetched; a NULL column
  // gives an empty string.
  std::string Utf8(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    return text == nullptr ? std::string() : std::string(text, size);
  }
  std::u16string Text(int column) const { return FromUtf8(Utf8(column)); }
  std::vector<BYTE> Blob(int column) const {
    // A zero-length blob comes back as a null pointer, and so as an empty vector, like NULL.
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    return data == nullptr ? std::vector<BYTE>()
                           : std::vector<BYTE>(data, data + sqlite3_column_bytes(statement_, column));
  }

 private:
  sqlite3_stmt* statement_;
};

// A Store is returned even when opening failed; the result kept in status_ is what later calls
// report.
std::shared_ptr<Store> Store::Open(const std::string& path, bool writable) {
  std::shared_ptr<Store> store(new Store(path, writable));
  const std::lock_guard lock(store->mutex_);
  store->status_ = store->OpenDatabase();
  return store;
}

Store::~Store() {
  // Each cached statement is finalized before the connection closes.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

LONG Store::OpenDatabase() {
  std::string reason;
  LONG checked = CheckStoreFile(path_, reason);
  // A missing file is not an error. Read-only, it leaves db_ null and the root empty. Writable,
  // the file is made and checked again before SQLite sees it.
  if (checked == ERROR_FILE_NOT_FOUND) {
    if (!writable_) return ERROR_SUCCESS;  // an empty root until someone writes one
    checked = MakeStoreFile(path_, reason);
    if (checked == ERROR_SUCCESS) checked = CheckStoreFile(path_, reason);
  }
  if (checked != ERROR_SUCCESS) {
    ReportOnce(path_, reason);
    return checked;
  }
  // The file is ours: only now may SQLite open it for writing, and it never creates one.
  const int flags = (writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (opened != SQLITE_OK) {
    // errno is taken at once, before ReportOnce can change it, to tell a permission or read-only
    // file system refusal from other open failures.
    const int error = errno;
    ReportOnce(path_, SqliteReason(opened));
    return (opened & 0xFF) == SQLITE_CANTOPEN && (error == EACCES || error == EPERM || error == EROFS)
               ? ERROR_ACCESS_DENIED
               : Failure(opened);
  }
  // Extended codes are on from here, which is why results are compared by their low byte, the
  // primary code.
  sqlite3_extended_result_codes(db_, 1);
  // Others opening or writing the store meanwhile are waited for as by every call. Some steps
  // (the journal-mode switch) meet a busy store without SQLite's own wait, so the whole set-up
  // is tried again until the same time is up.
  const Deadline deadline = Deadline::AfterMs(kBusyMilliseconds);
  auto pause = kFirstBusyPause;
  LONG result = ERROR_SUCCESS;
  // While retrying, Failure stays silent about busy results; a store still busy when time is up is
  // reported once after the loop.
  retryingBusy_ = true;
  for (;;) {
    // Each attempt may wait only for what is left of the ten seconds.
    sqlite3_busy_timeout(db_, deadline.PollTimeoutMs());
    // Reset so that the loop judges only this attempt's failure.
    lastFailure_ = SQLITE_OK;
    result = SetUp();
    if ((lastFailure_ & 0xFF) != SQLITE_BUSY || deadline.Expired()) break;
    // The sleep is cut to the time left before the deadline.
    std::this_thread::sleep_for(std::min<Deadline::Clock::duration>(pause, deadline.When() - Deadline::Clock::now()));
    pause = std::min(pause * 2, kLongestBusyPause);
  }
  retryingBusy_ = false;
  if ((lastFailure_ & 0xFF) == SQLITE_BUSY) ReportOnce(path_, SqliteReason(lastFailure_));
  // Later calls each get SQLite's full busy wait again.
  sqlite3_busy_timeout(db_, kBusyMilliseconds);
  return result;
}

LONG Store::SetUp() {
  if (const LONG checked = CheckOurs(); checked != ERROR_SUCCESS) return checked;
  // A read-only store stops after the checks: switching to WAL and upgrading the layout write to
  // the file.
  if (!writable_) return ERROR_SUCCESS;
  // Committed transactions then survive a crash of the process; RegFlushKey syncs the rest.
  if (const LONG wal = Execute("PRAGMA journal_mode=WAL"); wal != ERROR_SUCCESS) return wal;
  if (const LONG synchronous = Execute("PRAGMA synchronous=NORMAL"); synchronous != ERROR_SUCCESS) return synchronous;
  return Upgrade();
}

LONG Store::CheckOurs() {
  {
    // The schema version is SQLite's user_version; any value but kSchemaVersion makes the store
    // unusable.
    Use use(Prepare("SELECT user_version FROM pragma_user_version"));
    if (!use) return Failure(sqlite3_errcode(db_));
    const int step = use.Step();
    if (step != SQLITE_ROW) return Failure(step);
    if (use.Int(0) != kSchemaVersion) {
      ReportOnce(path_, "a registry store of another schema version");
      return ERROR_BADDB;
    }
  }
  // A read-only store (the machine's for others than root, a fixture) is checked by its reads:
  // a damaged page fails the read that meets it.
  if (!writable_) return ERROR_SUCCESS;
  // quick_check(1) stops at the first problem found and yields a single row, the text "ok" when
  // there is none.
  Use check(Prepare("PRAGMA quick_check(1)"));
  if (!check) return Failure(sqlite3_errcode(db_));
  const int step = check.Step();
  if (step != SQLITE_ROW) return Failure(step);
  if (check.Text(0) != u"ok") {
    ReportOnce(path_, "the database is damaged");
    return ERROR_REGISTRY_CORRUPT;
  }
  return ERROR_SUCCESS;
}

LONG Store::Upgrade() {
  bool current = false;
  // Checked first outside a transaction, so an up-to-date store takes no write lock;
  // Failure(SQLITE_OK) is ERROR_SUCCESS.
  if (const int checked = HasCurrentLayout(db_, current); checked != SQLITE_OK || current) return Failure(checked);
  return Write([this]() -> LONG {
    // Another process may have brought it up to date since.
    bool upgraded = false;
    if (const int checked = HasCurrentLayout(db_, upgraded); checked != SQLITE_OK || upgraded) return Failure(checked);
    return Failure(UpgradeLayout(db_));
  });
}

// Statements are cached under their SQL until ~Store. One that fails to prepare is not cached, so
// the next call prepares it again, and null tells the caller to read sqlite3_errcode.
sqlite3_stmt* Store::Prepare(const char* sql) {
  if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, statement);
  return statement;
}

LONG Store::Failure(int sqliteCode) {
  // Only real failures reach lastFailure_, which OpenDatabase reads to decide whether to retry.
  if (sqliteCode != SQLITE_OK && sqliteCode != SQLITE_ROW && sqliteCode != SQLITE_DONE) lastFailure_ = sqliteCode;
  // Matched on the primary code: SQLITE_BUSY_SNAPSHOT, for one, masks to SQLITE_BUSY and falls to
  // the default.
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_NOTADB: ReportOnce(path_, "not a database"); return ERROR_BADDB;
    case SQLITE_CORRUPT: ReportOnce(path_, "the database is damaged"); return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return static_cast<LONG>(ERROR_OUTOFMEMORY);
    case SQLITE_TOOBIG: return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    default:
      // Unexpected: told once, with the code that tells what failed.
      if (!retryingBusy_ || (sqliteCode & 0xFF) != SQLITE_BUSY) ReportOnce(path_, SqliteReason(sqliteCode));
      return ERROR_REGISTRY_IO_FAILED;
  }
}

LONG Store::Execute(const char* sql) {
  const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return result == SQLITE_OK ? ERROR_SUCCESS : Failure(result);
}

template <class Work>
LONG Store::Write(Work&& work) {
  // A read-only store refuses every write; a writable one whose file was not opened returns that
  // failure.
  if (!writable_) return ERROR_ACCESS_DENIED;
  if (db_ == nullptr) return status_ != ERROR_SUCCESS ? status_ : ERROR_ACCESS_DENIED;
  {
    // BEGIN IMMEDIATE takes the write lock before work runs, waiting out SQLite's busy time, so
    // the existence checks inside work hold until the commit.
    Use begin(Prepare("BEGIN IMMEDIATE"));
    const int step = begin ? begin.Step() : sqlite3_errcode(db_);
    if (step != SQLITE_DONE) return Failure(step);
  }
  // work runs with mutex_ already held by the public caller.
  LONG result = work();
  if (result == ERROR_SUCCESS) {
    Use commit(Prepare("COMMIT"));
    const int step = commit ? commit.Step() : sqlite3_errcode(db_);
    if (step != SQLITE_DONE) result = Failure(step);
  }
  // A failed COMMIT or failed work leaves the transaction open (autocommit 0) unless SQLite rolled
  // it back itself; only an open one is rolled back, so a failure writes nothing.
  if (result != ERROR_SUCCESS && sqlite3_get_autocommit(db_) == 0) {
    Use rollback(Prepare("ROLLBACK"));
    if (rollback) rollback.Step();
  }
  return result;
}

LONG Store::ExistsLocked(KeyId key) {
  // The caller holds mutex_. With no file only the root exists, and any other id is a deleted key.
  if (db_ == nullptr) return key == kRootKey ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  Use use(Prepare("SELECT 1 FROM keys WHERE id = ?"));
  if (!use) return Failure(sqlite3_errcode(db_));
  const int step = use.Bind(1, key).Step();
  if (step == SQLITE_ROW) return ERROR_SUCCESS;
  return step == SQLITE_DONE ? ERROR_KEY_DELETED : Failure(step);
}

LONG Store::Touch(KeyId key) {
  // At least one more than before, whatever the clock does: the stamp of the key's changes.
  Use use(Prepare("UPDATE keys SET written = max(?, written + 1) WHERE id = ?"));
  if (!use) return Failure(sqlite3_errcode(db_));
  // Example: a key stamped 100 with the clock reading 90 gets 101; with the clock at 150 it gets
  // 150. Callers run this inside Write.
  return Failure(use.Bind(1, FileTimeNow()).Bind(2, key).Step());
}

LONG Store::Exists(KeyId key) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  return ExistsLocked(key);
}

LONG Store::FindChild(KeyId parent, std::u16string_view folded, KeyId& child) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  // folded must already be in Folded form. With no file every child is missing.
  if (db_ == nullptr) return ERROR_FILE_NOT_FOUND;
  Use use(Prepare("SELECT id FROM keys WHERE parent = ? AND folded = ?"));
  if (!use) return Failure(sqlite3_errcode(db_));
  const int step = use.Bind(1, parent).Bind(2, ToUtf8(folded)).Step();
  if (step == SQLITE_ROW) {
    child = use.Int(0);
    return ERROR_SUCCESS;
  }
  return step == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Failure(step);
}

LONG Store::CreatePath(KeyId base, const std::vector<std::u16string>& names, KeyId& key, bool& created) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  created = false;
  // One transaction walks names down from base, reusing each child found by folded name and
  // inserting the rest, so a failure partway rolls back every key made. Example: names {A, B} with
  // A present: A is found, B is inserted under A, A's stamp is raised and created becomes true.
  return Write([&]() -> LONG {
    // A base deleted meanwhile fails here rather than gaining children.
    if (const LONG exists = ExistsLocked(base); exists != ERROR_SUCCESS) return exists;
    KeyId current = base;
    for (const std::u16string& name : names) {
      const std::string folded = ToUtf8(Folded(name));
      {
        Use find(Prepare("SELECT id FROM keys WHERE parent = ? AND folded = ?"));
        const int step = find ? find.Bind(1, current).Bind(2, folded).Step() : sqlite3_errcode(db_);
        if (step == SQLITE_ROW) {
          current = find.Int(0);
          continue;
        }
        if (step != SQLITE_DONE) return Failure(step);
      }
      const std::int64_t now = FileTimeNow();
      Use insert(Prepare("INSERT INTO keys(parent, name, folded, written) VALUES(?, ?, ?, ?)"));
      const int step = insert ? insert.Bind(1, current).Bind(2, ToUtf8(name)).Bind(3, folded).Bind(4, now).Step()
                              : sqlite3_errcode(db_);
      if (step != SQLITE_DONE) return Failure(step);
      // Touch is an UPDATE, which leaves last_insert_rowid at the inserted key's id for the next
      // line.
      if (const LONG touched = Touch(current); touched != ERROR_SUCCESS) return touched;
      current = sqlite3_last_insert_rowid(db_);
      created = true;
    }
    key = current;
    return ERROR_SUCCESS;
  });
}

LONG Store::SubkeyNames(KeyId key, std::vector<std::u16string>& names) {
  const std::lock_guard lock(mutex_);
  names.clear();
  if (status_ != ERROR_SUCCESS) return status_;
  if (db_ == nullptr) return ExistsLocked(key);
  Use use(Prepare("SELECT name FROM keys WHERE parent = ? ORDER BY folded"));
  if (!use) return Failure(sqlite3_errcode(db_));
  use.Bind(1, key);
  int step = 0;
  while ((step = use.Step()) == SQLITE_ROW) names.push_back(use.Text(0));
  if (step != SQLITE_DONE) return Failure(step);
  // No rows cannot tell a key without subkeys from a deleted one, so ExistsLocked decides.
  return names.empty() ? ExistsLocked(key) : ERROR_SUCCESS;
}

// The cursor keeps the last index served, its position (a folded name or a value id) and the key's
// written stamp then. The same or the next index is read from that position, skipping 0 or 1 rows,
// instead of skipping index rows from the start. Example: a cursor at index 4 on "COM4" serves
// index 5 with from "COM4" and skip 1.
template <class Position, class Take>
LONG Store::Enumerate(KeyId key, const char* sql, DWORD index, Cursor<Position>& cursor, Take&& take) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  // With no file the root has no entries and any other key is deleted.
  if (db_ == nullptr) return key == kRootKey ? static_cast<LONG>(ERROR_NO_MORE_ITEMS) : ERROR_KEY_DELETED;
  std::int64_t stamp = 0;
  Position at{};
  // One statement, so the stamp and the entry are of one moment; no row: the key is gone.
  const auto read = [&](const Position& from, DWORD skip) -> LONG {
    Use use(Prepare(sql));
    if (!use) return Failure(sqlite3_errcode(db_));
    const int step = use.Bind(1, key).Bind(2, from).Bind(3, skip).Step();
    // The outer row is the key itself, so no row means it was deleted; a NULL entry column from
    // the LEFT JOIN means the offset ran past the last entry.
    if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (step != SQLITE_ROW) return Failure(step);
    stamp = use.Int(0);
    if (use.IsNull(1)) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    at = take(use);
    return ERROR_SUCCESS;
  };
  // Only a success moves the cursor; ERROR_NO_MORE_ITEMS leaves it where it was.
  const auto keep = [&](LONG result) {
    if (result == ERROR_SUCCESS) cursor = {true, index, std::move(at), stamp};
    return result;
  };
  // An index below the cursor, or more than one past it, falls through to a count from the start.
  if (cursor.valid && (index == cursor.index || index == cursor.index + 1)) {
    const LONG result = read(cursor.at, index - cursor.index);
    const bool served = result == ERROR_SUCCESS || result == ERROR_NO_MORE_ITEMS;
    // A changed stamp means the key was written since the cursor was kept, so positions may have
    // shifted; errors are returned as they are.
    if (!served || stamp == cursor.stamp) return keep(result);
  }
  // No cursor there, or the key changed since: counted from the start.
  return keep(read(Position{}, index));
}

LONG Store::SubkeyAt(KeyId key, DWORD index, std::u16string& name, Cursor<std::string>& cursor) {
  // Positions are folded names: folded >= ?2 with OFFSET ?3 gives the entry skip places from the
  // position, and Position{}, the empty string, starts at the first subkey.
  return Enumerate(key,
                   "SELECT k.written, c.folded, c.name FROM keys k LEFT JOIN (SELECT folded, name FROM keys"
                   " WHERE parent = ?1 AND folded >= ?2 ORDER BY folded LIMIT 1 OFFSET ?3) c WHERE k.id = ?1",
                   index, cursor, [&](const Use& use) {
                     name = use.Text(2);
                     return use.Utf8(1);
                   });
}

LONG Store::Info(KeyId key, StoredKeyInfo& info) {
  const std::lock_guard lock(mutex_);
  info = {};
  if (status_ != ERROR_SUCCESS) return status_;
  // Existence is checked first, so a deleted key fails rather than reporting zeros; with no file
  // the root gets zeroed info.
  if (const LONG exists = ExistsLocked(key); exists != ERROR_SUCCESS || db_ == nullptr) return exists;
  {
    Use use(Prepare("SELECT name FROM keys WHERE parent = ?"));
    if (!use) return Failure(sqlite3_errcode(db_));
    use.Bind(1, key);
    int step = 0;
    while ((step = use.Step()) == SQLITE_ROW) {
      ++info.subkeys;
      // Name lengths are counted in UTF-16 units after conversion, data lengths in bytes.
      info.maxSubkeyName = std::max<DWORD>(info.maxSubkeyName, static_cast<DWORD>(use.Text(0).size()));
    }
    if (step != SQLITE_DONE) return Failure(step);
  }
  {
    Use use(Prepare("SELECT name, length(data) FROM vals WHERE key = ?"));
    if (!use) return Failure(sqlite3_errcode(db_));
    use.Bind(1, key);
    int step = 0;
    while ((step = use.Step()) == SQLITE_ROW) {
      ++info.values;
      info.maxValueName = std::max<DWORD>(info.maxValueName, static_cast<DWORD>(use.Text(0).size()));
      info.maxValueData = std::max<DWORD>(info.maxValueData, static_cast<DWORD>(use.Int(1)));
    }
    if (step != SQLITE_DONE) return Failure(step);
  }
  Use written(Prepare("SELECT written FROM keys WHERE id = ?"));
  if (!written) return Failure(sqlite3_errcode(db_));
  // The stamp stays 0 if the key's row is gone by this read.
  if (written.Bind(1, key).Step() == SQLITE_ROW) info.written = written.Int(0);
  return ERROR_SUCCESS;
}

LONG Store::GetValue(KeyId key, std::u16string_view name, StoredValue& value) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  if (db_ == nullptr) return key == kRootKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  Use use(Prepare("SELECT name, type, data FROM vals WHERE key = ? AND folded = ?"));
  if (!use) return Failure(sqlite3_errcode(db_));
  // Looked up by folded name; the value returned carries its name as stored, in its original case.
  return TakeValue(use, use.Bind(1, key).Bind(2, ToUtf8(Folded(name))).Step(), key, value, ERROR_FILE_NOT_FOUND);
}

LONG Store::TakeValue(Use& use, int step, KeyId key, StoredValue& value, LONG none) {
  if (step == SQLITE_ROW) {
    value.name = use.Text(0);
    value.type = static_cast<DWORD>(use.Int(1));
    value.data = use.Blob(2);
    return ERROR_SUCCESS;
  }
  if (step != SQLITE_DONE) return Failure(step);
  // No row means either a missing value or a deleted key; ExistsLocked tells which, and none is
  // returned for the first.
  const LONG exists = ExistsLocked(key);
  return exists == ERROR_SUCCESS ? none : exists;
}

LONG Store::ValueAt(KeyId key, DWORD index, StoredValue& value, Cursor<KeyId>& cursor) {
  // Positions are value row ids, so values enumerate in the order they were first set.
  return Enumerate(key,
                   "SELECT k.written, v.id, v.name, v.type, v.data FROM keys k LEFT JOIN (SELECT id, name, type, data"
                   " FROM vals WHERE key = ?1 AND id >= ?2 ORDER BY id LIMIT 1 OFFSET ?3) v WHERE k.id = ?1",
                   index, cursor, [&](const Use& use) {
                     value.name = use.Text(2);
                     value.type = static_cast<DWORD>(use.Int(3));
                     value.data = use.Blob(4);
                     return use.Int(1);
                   });
}

LONG Store::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  // In one transaction the key must still exist, and its stamp is raised with the write.
  return Write([&]() -> LONG {
    if (const LONG exists = ExistsLocked(key); exists != ERROR_SUCCESS) return exists;
    // An existing value keeps its row, and so its place in the enumeration order.
    Use use(
        Prepare("INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"));
    if (!use) return Failure(sqlite3_errcode(db_));
    // The name is stored as given and folded, so the conflict on (key, folded) makes "Baud" and
    // "BAUD" one value.
    use.Bind(1, key).Bind(2, ToUtf8(name)).Bind(3, ToUtf8(Folded(name))).Bind(4, type).BindBlob(5, data, size);
    if (const int step = use.Step(); step != SQLITE_DONE) return Failure(step);
    return Touch(key);
  });
}

LONG Store::DeleteValue(KeyId key, std::u16string_view name) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  return Write([&]() -> LONG {
    if (const LONG exists = ExistsLocked(key); exists != ERROR_SUCCESS) return exists;
    Use use(Prepare("DELETE FROM vals WHERE key = ? AND folded = ?"));
    if (!use) return Failure(sqlite3_errcode(db_));
    if (const int step = use.Bind(1, key).Bind(2, ToUtf8(Folded(name))).Step(); step != SQLITE_DONE) {
      return Failure(step);
    }
    // Nothing deleted means no such value; the failure rolls the transaction back and the stamp is
    // not raised.
    if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
    return Touch(key);
  });
}

LONG Store::DeleteKey(KeyId key) {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  if (key == kRootKey) return ERROR_ACCESS_DENIED;
  return Write([&]() -> LONG {
    KeyId parent = 0;
    {
      Use use(Prepare("SELECT parent, (SELECT count(*) FROM keys c WHERE c.parent = k.id) FROM keys k WHERE id = ?"));
      if (!use) return Failure(sqlite3_errcode(db_));
      const int step = use.Bind(1, key).Step();
      if (step == SQLITE_DONE) return ERROR_KEY_DELETED;
      if (step != SQLITE_ROW) return Failure(step);
      // A key with subkeys is refused with ERROR_ACCESS_DENIED, as the root is above.
      if (use.Int(1) != 0) return ERROR_ACCESS_DENIED;
      parent = use.Int(0);
    }
    // Values go first, then the key row; the parent's stamp is raised last, so enumerations of its
    // subkeys restart.
    for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
      Use use(Prepare(sql));
      if (!use) return Failure(sqlite3_errcode(db_));
      if (const int step = use.Bind(1, key).Step(); step != SQLITE_DONE) return Failure(step);
    }
    return Touch(parent);
  });
}

LONG Store::Flush() {
  const std::lock_guard lock(mutex_);
  if (status_ != ERROR_SUCCESS) return status_;
  if (db_ == nullptr || !writable_) return ERROR_SUCCESS;
  // A FULL checkpoint copies the WAL into the main file; a read-only or file-less store has
  // nothing to copy.
  const int result = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
  return result == SQLITE_OK ? ERROR_SUCCESS : Failure(result);
}

LONG Store::ReadAll(std::vector<StoredKeyRow>& keys, std::vector<StoredValueRow>& values) {
  const std::lock_guard lock(mutex_);
  keys.clear();
  values.clear();
  if (status_ != ERROR_SUCCESS) return status_;
  if (db_ == nullptr) return ERROR_SUCCESS;
  // One read transaction, so key and value rows come from the same moment; COMMIT ends it whatever
  // the result.
  if (const LONG begun = Execute("BEGIN"); begun != ERROR_SUCCESS) return begun;
  LONG result = ERROR_SUCCESS;
  {
    // A null parent reads as 0, which AddFixtureViews takes as the root; key rows come in no set
    // order.
    Use use(Prepare("SELECT id, coalesce(parent, 0), name FROM keys"));
    int step = use ? SQLITE_ROW : sqlite3_errcode(db_);
    while (use && (step = use.Step()) == SQLITE_ROW) keys.push_back({use.Int(0), use.Int(1), use.Text(2)});
    if (step != SQLITE_DONE) result = Failure(step);
  }
  if (result == ERROR_SUCCESS) {
    // Values come by row id, the order they were first set.
    Use use(Prepare("SELECT key, name, type, data FROM vals ORDER BY id"));
    int step = use ? SQLITE_ROW : sqlite3_errcode(db_);
    while (use && (step = use.Step()) == SQLITE_ROW) {
      values.push_back({use.Int(0), {use.Text(1), static_cast<DWORD>(use.Int(2)), use.Blob(3)}});
    }
    if (step != SQLITE_DONE) result = Failure(step);
  }
  Execute("COMMIT");
  return result;
}

}  // namespace serial::platform::registry
