// The registry on a store file of any content: whatever the file holds, every call returns an
// error number or a result, and a file that is not a store of ours is never written.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/platform/Registry.h"

using namespace serial::platform;

namespace {

std::string Directory(int which) {
  static const std::string base = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "registry-fuzz-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string("/tmp/registry-fuzz");
  }();
  const std::string directory = base + "/" + std::to_string(which);
  std::filesystem::create_directories(directory);
  return directory;
}

void Exercise() {
  HKEY key = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Demo", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < 8; ++index) {
      WCHAR name[256];
      DWORD length = 256;
      BYTE data[64];
      DWORD size = sizeof data;
      if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, data, &size) != ERROR_SUCCESS) break;
    }
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
  }
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    const BYTE data[] = {'C', 0, 'O', 0, 'M', 0, '1', 0, 0, 0};
    RegSetValueExW(key, u"Port", 0, REG_SZ, data, sizeof data);
    RegDeleteValueW(key, u"Port");
    RegCloseKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two folders in turn, so every input is opened as a new store.
  static int turn = 0;
  turn ^= 1;
  const std::string directory = Directory(turn);
  const std::string path = directory + "/user.db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  ::setenv("VANTIRO_REGISTRY_DIR", directory.c_str(), 1);
  Exercise();
  return 0;
}
