// A separate process that writes the registry, for the tests of concurrent writers and of a kill.
// Usage: registry_writer <store directory> <key> <first> <count>
// Writes the REG_DWORD values v<first>, v<first+1>, ... (each holding its index) under
// HKEY_CURRENT_USER\<key>, and prints each index once its write has returned. A count of 0 writes
// until the process is killed. Exits 1 at the first failed write.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/platform/Registry.h"

using namespace serial::platform;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  ::setenv("VANTIRO_REGISTRY_DIR", argv[1], 1);
  const std::string key(argv[2]);
  const unsigned long first = std::strtoul(argv[3], nullptr, 10);
  const unsigned long count = std::strtoul(argv[4], nullptr, 10);
  HKEY handle = 0;
  const std::u16string path(key.begin(), key.end());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) != 0) {
    return 1;
  }
  for (unsigned long i = first; count == 0 || i < first + count; ++i) {
    const std::string name = "v" + std::to_string(i);
    const std::u16string wide(name.begin(), name.end());
    const DWORD value = static_cast<DWORD>(i);
    const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 24)};
    if (RegSetValueExW(handle, wide.c_str(), 0, REG_DWORD, data, 4) != 0) return 1;
    std::printf("%lu\n", i);
    std::fflush(stdout);
  }
  RegCloseKey(handle);
  return 0;
}
