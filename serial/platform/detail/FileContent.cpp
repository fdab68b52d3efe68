#include "serial/platform/detail/FileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform {

namespace {

bool Fail() {
  SetLastErrorFromErrno();
  return false;
}

// A path that is not a regular file.
bool Refuse() {
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a path names once a final symbolic link is followed; empty with errno set on failure.
std::string FinalTarget(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// A name beside target that no other writer uses: a hidden file named after it, this process
// and a counter; O_EXCL makes sure it is new.
UniqueFd CreateBeside(const std::string& target, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.Valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

bool ReadFileContent(const std::string& Path, std::string& Content, std::size_t MaxBytes) {
  struct stat info {};
  if (::stat(Path.c_str(), &info) != 0) return Fail();
  if (!S_ISREG(info.st_mode)) return Refuse();
  // Should the path have become something else since, O_NONBLOCK and O_NOCTTY keep the open from
  // waiting for a FIFO's writer or taking a tty as the controlling terminal, and fstat refuses it.
  const UniqueFd fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return Fail();
  if (::fstat(fd.Get(), &info) != 0) return Fail();
  if (!S_ISREG(info.st_mode)) return Refuse();
  std::string content;
  content.reserve(std::min(static_cast<std::size_t>(info.st_size), MaxBytes));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > MaxBytes - content.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  Content = std::move(content);
  return true;
}

bool ReplaceFileContent(const std::string& Path, std::initializer_list<std::string_view> Pieces) {
  const std::string target = FinalTarget(Path);
  if (target.empty()) return Fail();
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return Fail();
  if (exists && !S_ISREG(old.st_mode)) return Refuse();
  std::string temporary;
  // A file that exists gets its own mode only once its content is complete; until then no one
  // else may read the new file.
  UniqueFd fd = CreateBeside(target, exists ? 0600 : 0666, temporary);
  if (!fd.Valid()) return Fail();
  bool written = true;
  for (std::string_view piece : Pieces) written = written && WriteAll(fd.Get(), piece);
  if (written && exists) {
    // The owner first: changing it clears set-id bits that the mode then restores.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd.Get(), old.st_uid, old.st_gid);
    written = ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
  }
  written = written && ::fsync(fd.Get()) == 0;
  written = written && ::close(fd.Release()) == 0;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return Fail();
  }
  // The rename itself reaches the disk with the folder.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Valid()) (void)::fsync(folderFd.Get());
  return true;
}

}  // namespace serial::platform
