/*
 * Finds the user's configuration folder from XDG_CONFIG_HOME or HOME, then creates it and any
 * missing parents.
 */
#include "serial/platform/detail/ConfigFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "serial/platform/LastError.h"

namespace serial::platform {

std::string UserConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value fails the '/' test and falls through to HOME.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/vantiro";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/vantiro";
  return {};
}

bool MakeUserConfigFolder() {
  const std::string folder = UserConfigFolder();
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Each prefix that ends before a '/' (and the whole path) is made in turn; existing ones stay.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    // EEXIST counts as success, so parents that already exist and repeated calls both pass. Mode
    // 0700 applies only to folders this call creates.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno();
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

}  // namespace serial::platform
