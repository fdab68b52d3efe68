/*
 * Tests the store beneath the registry calls. Files it did not write are refused and left byte for
 * byte as they were. A fixture store opens, and deleting one of its keys does not let a new key
 * take that key's place. Threads and processes writing at once, including one that is killed, lose
 * nothing. Each test makes its own TemporaryRegistry, so HKEY_CURRENT_USER's store is user.db in a
 * fresh folder. WriteValues and ReadValues put each value's index in both its name and its data,
 * so a read counts only values whose name and data agree.
 */
#include "serial/platform/registry/Store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/Registry.h"
#include "tests/platform/RegistryFixture.h"

// Passed to posix_spawn so the writer helper runs with the test's environment as it stands at
// spawn time.
extern char** environ;

namespace serial::platform {
namespace {

using testing_support::TemporaryRegistry;

// Reads the file's bytes whole. A file that cannot be opened yields an empty string, and that
// empty string is what gets compared.
std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The search resumes one character after each match, so overlapping matches count too. The store
// test uses this to require that the store's path appears exactly once in what was reported.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs sql on the SQLite database at path, made when missing.
void Sqlite(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  // ASSERT_EQ is allowed here because the helper returns void. On failure it returns from this
  // helper only, and the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Values v<first>.. under HKEY_CURRENT_USER\<key>, each a REG_DWORD holding its index.
LONG WriteValues(const std::u16string& key, unsigned first, unsigned count) {
  HKEY handle = 0;
  LONG result =
      RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  // Stops at the first call that fails and returns that result, so the caller sees the first
  // error, not the last.
  for (unsigned i = first; result == ERROR_SUCCESS && i < first + count; ++i) {
    const std::string name = "v" + std::to_string(i);
    const std::u16string wide(name.begin(), name.end());
    // Only the low two bytes carry the index, so indices up to 65535 round-trip. For example, 300
    // is stored as the bytes 44, 1, 0, 0.
    const BYTE data[4] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, 0};
    result = RegSetValueExW(handle, wide.c_str(), 0, REG_DWORD, data, 4);
  }
  // The handle is closed whether the writes succeeded or not. It stays 0 when the create itself
  // failed.
  if (handle != 0) RegCloseKey(handle);
  return result;
}

// The indices of the values under HKEY_CURRENT_USER\<key> whose data holds their own index.
std::set<unsigned> ReadValues(const std::u16string& key) {
  std::set<unsigned> found;
  HKEY handle = 0;
  // A key that cannot be opened gives an empty set rather than an error.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return found;
  for (DWORD index = 0;; ++index) {
    WCHAR name[32];
    DWORD length = 32;
    BYTE data[4];
    DWORD size = 4;
    // Any result other than success ends the walk, including a name longer than 32 characters or
    // data larger than 4 bytes.
    if (RegEnumValueW(handle, index, name, &length, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    // Decoded little-endian. A value named v7 holding 7 is counted; a value whose name and data
    // disagree is not.
    const unsigned value = data[0] | data[1] << 8 | data[2] << 16 | static_cast<unsigned>(data[3]) << 24;
    const std::string expected = "v" + std::to_string(value);
    if (std::u16string(name, length) == std::u16string(expected.begin(), expected.end())) found.insert(value);
  }
  RegCloseKey(handle);
  return found;
}

// The registry_writer helper, started with its standard output on a pipe.
class Writer {
 public:
  // The pipe's write end becomes the child's standard output, and its read end is closed in the
  // child. Only the parent therefore holds the reading side.
  Writer(const std::string& directory, const std::string& key, unsigned first, unsigned count) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const std::string firstText = std::to_string(first);
    const std::string countText = std::to_string(count);
    const char* argv[] = {VANTIRO_REGISTRY_WRITER, directory.c_str(), key.c_str(),
                          firstText.c_str(),       countText.c_str(), nullptr};
    // argv is passed as the helper's path, then the store folder, the key, the first index and the
    // count.
    EXPECT_EQ(posix_spawn(&pid_, VANTIRO_REGISTRY_WRITER, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end was closed just above, so fscanf reaches end of file once the child
    // exits instead of blocking forever.
    output_ = ::fdopen(pipeEnds[0], "r");
  }
  ~Writer() {
    // Reaps the child if the test has not waited already, then closes the read end.
    if (pid_ > 0) Wait();
    if (output_ != nullptr) std::fclose(output_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The next index the writer reports written; false at the end of its output.
  bool NextReported(unsigned& index) { return std::fscanf(output_, "%u", &index) == 1; }
  // SIGKILL gives the writer no chance to finish or clean up, which is what the killed-writer test
  // needs.
  void Kill() { ::kill(pid_, SIGKILL); }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Setting pid_ to -1 keeps the destructor from waiting a second time.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

// Each case lays down a file the store code did not write. Every call on the user root must fail
// with that case's error. The store's path must be reported exactly once across the three failing
// calls, and the file's bytes must end as they began.
TEST(RegistryStore, AStoreThatIsNotOursIsLeftAsItIsAndEveryCallFails) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    LONG expected;
  };
  const std::vector<Case> cases = {
      {"text", [](const std::string& path) { std::ofstream(path) << "COM1=virtual:loopback\n"; }, ERROR_BADDB},
      {"an empty file", [](const std::string& path) { std::ofstream{path}; }, ERROR_BADDB},
      {"another program's database",
       [](const std::string& path) { Sqlite(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');"); },
       ERROR_BADDB},
      {"another program's database without tables",
       [](const std::string& path) { Sqlite(path, "PRAGMA user_version=7;"); }, ERROR_BADDB},
      {"truncated",
       [](const std::string& path) {
         // The truncated case first writes 2000 values into a real store, so the file has content
         // of the store's own to cut.
         ASSERT_EQ(WriteValues(u"Bulk", 0, 2000), ERROR_SUCCESS);
         {
           // Looking elsewhere lets the store go, so its file is whole before it is cut.
           const testing_support::ScopedEnvironment away(
               "VANTIRO_REGISTRY_DIR", (std::filesystem::path(path).parent_path().string() + "/away").c_str());
           HKEY other = 0;
           RegOpenKeyExW(HKEY_CURRENT_USER, u"x", 0, KEY_READ, &other);
         }
         // Halves the file, for example 40960 bytes to 20480, cutting off the rest of its content.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       ERROR_REGISTRY_CORRUPT},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TemporaryRegistry registry;
    const std::string path = registry.UserStore();
    test.make(path);
    // Snapshot taken before any registry call, compared after all three.
    const std::string before = Content(path);
    ::testing::internal::CaptureStderr();
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              test.expected);
    // This open goes to Bulk, which exists only in the truncated case, yet every case expects the
    // same error as the other calls.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Bulk", 0, KEY_READ, &key), test.expected);
    EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"Value", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1),
              test.expected);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(reported, path), 1u) << reported;
    EXPECT_TRUE(Content(path) == before) << "the file was changed";
  }
}

// The fixture holds Software\Demo\ComPort1 with v0, v1 and v2. After that key is deleted and
// ComPort2 is made with v7, the handle to the deleted key must give ERROR_KEY_DELETED rather than
// reach the new key's v7. Nothing may be written to standard error.
TEST(RegistryStore, AStoreWrittenByAnEarlierVersionOpensAndNeverReusesAKeyOfIt) {
  TemporaryRegistry registry;
  std::filesystem::copy_file(VANTIRO_FIXTURES "/registry/earlier-store.db", registry.UserStore());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadValues(u"Software\\Demo\\ComPort1"), (std::set<unsigned>{0, 1, 2}));
  HKEY gone = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1", 0, KEY_ALL_ACCESS, &gone), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1"), ERROR_SUCCESS);
  ASSERT_EQ(WriteValues(u"Software\\Demo\\ComPort2", 7, 1), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(gone, u"v7", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(gone);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A store in the rollback journal mode (as a set-up cut short may leave one) is switched to WAL
// when opened; a writer that holds it meanwhile is waited for, like any busy store.
TEST(RegistryStore, SwitchingAStoreToWalWaitsForAWriter) {
  TemporaryRegistry registry;
  std::filesystem::copy_file(VANTIRO_FIXTURES "/registry/earlier-store.db", registry.UserStore());
  // Forces the fixture into rollback journal mode before the registry opens it.
  Sqlite(registry.UserStore(), "PRAGMA journal_mode=DELETE;");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(registry.UserStore().c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once. The registry's first open therefore meets a busy
  // store, which is released about 300 ms later by the COMMIT in the thread.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread done([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(WriteValues(u"Software\\Demo\\ComPort1", 3, 1), ERROR_SUCCESS);
  done.join();
  sqlite3_close(writer);
  // The fixture's v0 to v2 survive the switch, and v3 is added.
  EXPECT_EQ(ReadValues(u"Software\\Demo\\ComPort1"), (std::set<unsigned>{0, 1, 2, 3}));
}

// Opening a store that does not exist yet, in eight processes at once: one makes it, none sees it
// half made, each one's set-up waits for the others, and each writes everything it means to.
TEST(RegistryStore, EightProcessesOpeningANewStoreAtOnceAllWrite) {
  constexpr unsigned kProcesses = 8;
  constexpr unsigned kValues = 5;
  // Three rounds, each with a fresh folder, so every round starts with no store at all.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TemporaryRegistry registry;
    // The pipe is a starting gate. Each child blocks reading it. The parent closes both of its
    // ends after the last fork, and every child then sees end of file at nearly the same moment.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (unsigned p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child ends with _exit, which skips the test framework's exit handlers. Status 0 means
      // all five of its writes succeeded.
      if (child == 0) {
        ::close(start[1]);
        char go = 0;
        (void)::read(start[0], &go, 1);  // returns when the parent closes its end
        ::_exit(WriteValues(u"Race", p * kValues, kValues) == ERROR_SUCCESS ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 8 processes, each writing 5 values at disjoint indices p*5 onward, must leave 40 distinct
    // values.
    EXPECT_EQ(ReadValues(u"Race").size(), kProcesses * kValues);
  }
}

TEST(RegistryStore, AStoreThatCouldNotBeOpenedIsOpenedAgainByTheNextCall) {
  TemporaryRegistry registry;
  // The store's folder cannot be made while a file holds its name.
  const std::string folder = registry.File("later");
  // A regular file named later stands where the store folder must go. The first write fails, and
  // its report on standard error is captured and dropped.
  std::ofstream{folder};
  const testing_support::ScopedEnvironment there("VANTIRO_REGISTRY_DIR", folder.c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_NE(WriteValues(u"Later", 0, 1), ERROR_SUCCESS);
  ::testing::internal::GetCapturedStderr();
  // With the file gone, the next call must try to open the store again rather than keep the
  // earlier failure. Only v1 exists, since v0 was never written.
  std::filesystem::remove(folder);
  EXPECT_EQ(WriteValues(u"Later", 1, 1), ERROR_SUCCESS);
  EXPECT_EQ(ReadValues(u"Later"), std::set<unsigned>{1});
}

TEST(RegistryStore, SeveralThreadsWriteAndReadOneStoreAtOnce) {
  TemporaryRegistry registry;
  constexpr unsigned kThreads = 4;
  constexpr unsigned kValues = 150;
  std::vector<std::thread> threads;
  // Starts at -1, so a thread whose result was never stored fails the check.
  std::vector<LONG> results(kThreads, -1);
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      // Each thread writes its own values into one shared key and reads the key as it goes.
      results[t] = WriteValues(u"Shared", t * kValues, kValues);
      // The result is ignored. The read only runs alongside the other threads' writes.
      ReadValues(u"Shared");
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const LONG result : results) EXPECT_EQ(result, ERROR_SUCCESS);
  // 4 threads times 150 disjoint indices make 600 values.
  EXPECT_EQ(ReadValues(u"Shared").size(), kThreads * kValues);
}

TEST(RegistryStore, TwoProcessesWriteOneStoreAtOnceAndNothingIsLost) {
  TemporaryRegistry registry;
  ASSERT_EQ(WriteValues(u"Shared", 10000, 1), ERROR_SUCCESS);  // the store exists before they start
  constexpr unsigned kValues = 200;
  {
    Writer first(registry.Directory(), "Shared", 0, kValues);
    Writer second(registry.Directory(), "Shared", kValues, kValues);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  const std::set<unsigned> found = ReadValues(u"Shared");
  // 200 values from each writer, plus the value 10000 written first, make 401.
  EXPECT_EQ(found.size(), 2 * kValues + 1);
}

TEST(RegistryStore, AWriterKilledBetweenTwoCallsLosesNothingItWrote) {
  TemporaryRegistry registry;
  std::set<unsigned> reported;
  {
    // Started with first 0 and count 0. The loop below relies on it reporting at least 100 indices
    // before it is killed.
    Writer writer(registry.Directory(), "Killed", 0, 0);
    unsigned index = 0;
    while (reported.size() < 100 && writer.NextReported(index)) reported.insert(index);
    writer.Kill();
    while (writer.NextReported(index)) reported.insert(index);
    writer.Wait();
  }
  ASSERT_EQ(reported.size() >= 100, true);
  const std::set<unsigned> found = ReadValues(u"Killed");
  // Every index the writer reported before dying must be in the store.
  for (const unsigned index : reported) EXPECT_TRUE(found.contains(index)) << index;
}

}  // namespace
}  // namespace serial::platform
