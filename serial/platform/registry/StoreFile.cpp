#include "serial/platform/registry/StoreFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform::registry {

namespace {

constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kApplicationIdOffset = 68;
constexpr char kMagic[] = "SQLite format 3";  // with its null, the header's first 16 bytes
constexpr int kNameAttempts = 100;

// Keys get AUTOINCREMENT ids, so an id is never given twice and a handle of a deleted key can
// never reach another; vals_in_order serves a key's values in creation order.
constexpr const char* kSchema =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL, folded TEXT NOT NULL, written INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL REFERENCES keys(id), name TEXT NOT NULL,"
    " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_by_name ON vals(key, folded);"
    "CREATE INDEX vals_in_order ON vals(key, id);";

// The earlier layout's keys table becomes the current one with the same rows; vals keeps its rows.
constexpr const char* kUpgrade =
    "CREATE TABLE keys_new(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
    " name TEXT NOT NULL, folded TEXT NOT NULL, written INTEGER NOT NULL);"
    "INSERT INTO keys_new(id, parent, name, folded, written) SELECT id, parent, name, folded, written FROM keys;"
    "DROP TABLE keys;"
    "ALTER TABLE keys_new RENAME TO keys;"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
    "CREATE INDEX vals_in_order ON vals(key, id);";

LONG FileFailure(int error, std::string& reason) {
  reason = std::strerror(error);
  return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

// Reads the first bytes of the file into header; the count read, or -1.
ssize_t ReadHeader(int fd, unsigned char (&header)[kHeaderSize]) {
  std::size_t got = 0;
  while (got < kHeaderSize) {
    const ssize_t read = ::pread(fd, header + got, kHeaderSize - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return static_cast<ssize_t>(got);
}

// A new file beside path whose name nobody else holds.
UniqueFd MakeBeside(const std::string& path, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    UniqueFd file(::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
    if (file.Valid() || errno != EEXIST) return file;
  }
  return UniqueFd();
}

// Removes the file being built, and what SQLite left beside it, when it goes. The name itself goes
// last: once it is free another thread may take it for a build of its own, whose journal must stay.
class Building {
 public:
  explicit Building(std::string name) : name_(std::move(name)) {}
  ~Building() {
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) ::unlink((name_ + suffix).c_str());
  }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The schema, the root key and WAL mode, all in the database file itself when this returns.
int BuildStore(const std::string& name) {
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::string sql = "BEGIN;PRAGMA application_id=" + std::to_string(kApplicationId) +
                          ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";" + kSchema +
                          "INSERT INTO keys(id, parent, name, folded, written) VALUES(1, NULL, '', '', " +
                          std::to_string(FileTimeNow()) + ");COMMIT;PRAGMA journal_mode=WAL;";
  if (result == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  const int closed = sqlite3_close_v2(db);
  return result != SQLITE_OK ? result : closed;
}

}  // namespace

std::int64_t FileTimeNow() {
  // FILETIME counts 100 ns units from 1601; the Unix epoch is this many of them later.
  constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

std::string SqliteReason(int code) {
  return std::string(sqlite3_errstr(code)) + " (SQLite result " + std::to_string(code) + ")";
}

LONG CheckStoreFile(const std::string& path, std::string& reason) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return FileFailure(errno, reason);
    reason = "no such file";
    return ERROR_FILE_NOT_FOUND;
  }
  // Never opened unless regular: opening a device or a FIFO could act on it or wait.
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return ERROR_BADDB;
  }
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.Valid()) return FileFailure(errno, reason);
  unsigned char header[kHeaderSize] = {};
  const ssize_t got = ReadHeader(file.Get(), header);
  if (got < 0) return FileFailure(errno, reason);
  if (got == 0) {
    reason = "an empty file";
    return ERROR_BADDB;
  }
  if (static_cast<std::size_t>(got) < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    reason = "not a database";
    return ERROR_BADDB;
  }
  const unsigned char* id = header + kApplicationIdOffset;
  const auto applicationId =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(id[0]) << 24 | static_cast<std::uint32_t>(id[1]) << 16 |
                                static_cast<std::uint32_t>(id[2]) << 8 | id[3]);
  if (applicationId != kApplicationId) {
    reason = "not a registry store of this program";
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

LONG MakeStoreFile(const std::string& path, std::string& reason) {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ignored);
  std::string name;
  {
    // Closed before SQLite opens the file: closing any other descriptor of it would drop the
    // locks SQLite holds.
    const UniqueFd made = MakeBeside(path, name);
    if (!made.Valid()) return FileFailure(errno, reason);
  }
  const Building building(name);
  if (const int built = BuildStore(building.Name()); built != SQLITE_OK) {
    reason = SqliteReason(built);
    return ERROR_REGISTRY_IO_FAILED;
  }
  // link() never replaces: a store (or anything) that is there by now stays.
  if (::link(building.Name().c_str(), path.c_str()) != 0 && errno != EEXIST) return FileFailure(errno, reason);
  // The new name, too, survives a power cut, as RegFlushKey promises for what is written.
  const UniqueFd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) ::fsync(directory.Get());
  return ERROR_SUCCESS;
}

int HasCurrentLayout(sqlite3* db, bool& current) {
  sqlite3_stmt* statement = nullptr;
  int result =
      sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('sqlite_sequence', 'vals_in_order')",
                         -1, &statement, nullptr);
  if (result == SQLITE_OK) {
    result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
      current = sqlite3_column_int(statement, 0) == 2;
      result = SQLITE_OK;
    }
  }
  sqlite3_finalize(statement);
  return result;
}

int UpgradeLayout(sqlite3* db) { return sqlite3_exec(db, kUpgrade, nullptr, nullptr, nullptr); }

}  // namespace serial::platform::registry
