/*
 * Checks the file helpers from the included header against a fresh temporary directory.
 * ReadFileContent takes a whole regular file into a string, or it fails with a Windows-style last
 * error and leaves the string as it was. ReplaceFileContent writes a list of pieces over a path,
 * keeps the path's mode, follows a symbolic link and leaves no extra entry in the directory. Each
 * test has its own TempDirectory, so directory counts start from the files that test wrote.
 */
#include "serial/platform/detail/FileContent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "serial/platform/LastError.h"
#include "tests/support/TempFiles.h"

namespace serial::platform {
namespace {

using testing_support::ReadFile;
using testing_support::TempDirectory;

// Returns the permission bits of `path`, including setuid, setgid and sticky, or 0 when stat
// fails, so a missing file compares unequal to any expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(FileContent, ReadsWholeRegularFilesOnly) {
  TempDirectory directory;
  std::string content = "stale";
  // The embedded zero byte checks that the read stops at the file's size and not at the first
  // null: std::string("x\0y", 3) keeps all three bytes.
  const std::string path = directory.Write("a.ini", std::string("x\0y", 3));
  ASSERT_TRUE(ReadFileContent(path, content));
  EXPECT_EQ(content, std::string("x\0y", 3));
  EXPECT_FALSE(ReadFileContent(directory.Path() + "/missing", content));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A directory exists but is not a regular file, so it is refused with ERROR_ACCESS_DENIED rather
  // than with not-found.
  EXPECT_FALSE(ReadFileContent(directory.Path(), content));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A device node is refused before any open.
  EXPECT_FALSE(ReadFileContent("/dev/null", content));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Three failed reads in a row left the string holding what the first successful read put there.
  EXPECT_EQ(content, std::string("x\0y", 3));
}

TEST(FileContent, AFileLargerThanTheLimitIsRefusedWhole) {
  TempDirectory directory;
  const std::string path = directory.Write("ports", "COM1=virtual:loopback\n");
  std::string content;
  // The file holds 22 bytes: "COM1=virtual:loopback" is 21 characters plus the newline. A limit of
  // 22 fits exactly and 21 is one byte short.
  ASSERT_TRUE(ReadFileContent(path, content, 22));
  EXPECT_EQ(content, "COM1=virtual:loopback\n");
  // One byte over the limit fails the whole read with ERROR_INSUFFICIENT_BUFFER instead of
  // returning a truncated prefix.
  EXPECT_FALSE(ReadFileContent(path, content, 21));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(content, "COM1=virtual:loopback\n");
}

TEST(FileContent, ReplacingKeepsTheModeAndLeavesNothingBeside) {
  TempDirectory directory;
  const std::string path = directory.Write("a.ini", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The pieces are written one after another, and the empty middle piece adds nothing, giving "new
  // content".
  ASSERT_TRUE(ReplaceFileContent(path, {"new ", "", "content"}));
  EXPECT_EQ(ReadFile(path), "new content");
  EXPECT_EQ(ModeOf(path), 0640u);
  // Exactly one entry remains, so no temporary file is left beside the target after the replace.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 1);

  // The test expects a path that does not exist yet to be created as 0644 under a umask of 022.
  // The old umask is restored before ASSERT_TRUE, so a failed assertion cannot leak the changed
  // umask into later tests.
  const mode_t old = ::umask(022);
  const std::string fresh = directory.Path() + "/fresh.ini";
  const bool made = ReplaceFileContent(fresh, {"x"});
  ::umask(old);
  ASSERT_TRUE(made);
  EXPECT_EQ(ModeOf(fresh), 0644u);
}

TEST(FileContent, ASymbolicLinkStaysAndItsTargetIsReplaced) {
  TempDirectory directory;
  const std::string target = directory.Write("target.ini", "old");
  const std::string link = directory.Path() + "/link.ini";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Replacing through the link must rewrite the target's content and keep the link as a link,
  // without putting a regular file in its place.
  ASSERT_TRUE(ReplaceFileContent(link, {"new"}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "new");
}

TEST(FileContent, AFailedReplaceLeavesTheFileAsItWas) {
  TempDirectory directory;
  // The parent directory is missing, so the replace fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(ReplaceFileContent(directory.Path() + "/missing/a.ini", {"x"}));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A directory cannot be replaced by a file; afterwards it must still be a directory.
  EXPECT_FALSE(ReplaceFileContent(directory.Path(), {"x"}));
  EXPECT_TRUE(std::filesystem::is_directory(directory.Path()));
  const std::string dangling = directory.Path() + "/dangling.ini";
  ASSERT_EQ(::symlink("nowhere", dangling.c_str()), 0);
  // A link to a missing target is refused rather than creating the target. The directory then
  // holds only the dangling link itself, since the earlier failures created nothing.
  EXPECT_FALSE(ReplaceFileContent(dangling, {"x"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.Path()), {}), 1);
}

}  // namespace
}  // namespace serial::platform
