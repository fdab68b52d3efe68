/*
 * Checks before a run whether a report path can be written, and writes the report after it. Each
 * failure becomes one message that starts with the option and the path.
 */
#include "app/check/ReportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/check/CheckPort.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/ErrorText.h"
#include "serial/platform/detail/FileContent.h"

namespace app::check {

namespace {

// The folder part of a path: "out.json" gives ".", "/out.json" gives "/", and "a/b.json" gives
// "a".
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> ReportFileRefused(const std::string& option, const std::string& path) {
  const std::string start = option + ": " + path + " cannot be written: ";
  struct stat status {};
  // A path that does not exist yet passes this step; only an existing folder or non-regular file
  // is refused.
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return start + "it is a folder";
    if (!S_ISREG(status.st_mode)) return start + "it is not a regular file";
  }
  const std::string folder = Folder(path);
  // The errno left by the failed stat says why, such as a folder that does not exist.
  if (::stat(folder.c_str(), &status) != 0) return start + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return start + folder + " is not a folder";
  // The new file is made beside the old one and renamed over it: the folder must take it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return start + std::strerror(errno);
  return std::nullopt;
}

std::optional<std::string> WriteReportFile(const std::string& option, const std::string& path,
                                           const std::string& text) {
  // On failure, the platform's last error supplies the system's own wording.
  if (serial::platform::ReplaceFileContent(path, {text})) return std::nullopt;
  const serial::String system = serial::platform::SystemErrorText(serial::platform::GetLastError());
  return option + ": " + path + " could not be written: " + Utf8(system);
}

}  // namespace app::check
