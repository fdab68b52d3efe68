// The registry on a store file of any content, and values of any name, type and data. Whatever
// the file holds, every call returns an error number or a result; a file that is not a store of
// ours (by its header: a SQLite database with our application id) is left byte for byte; and a
// value read back is the value written, on a healthy store always, on the fuzzed one whenever the
// read does not report the store damaged. A broken property aborts with its name.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "serial/platform/Registry.h"

using namespace serial::platform;

namespace {

std::string Folder(const std::string& name) {
  static const std::string base = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "registry-fuzz-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string("/tmp/registry-fuzz");
  }();
  const std::string folder = base + "/" + name;
  std::filesystem::create_directories(folder);
  return folder;
}

std::string Content(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// Told from the header alone, as independently of the store's own check as can be.
bool LooksOurs(const std::uint8_t* data, std::size_t size) {
  return size >= 100 && std::memcmp(data, "SQLite format 3", 16) == 0 && std::memcmp(data + 68, "VREG", 4) == 0;
}

// Reads the input from the front, giving zeros past its end.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<BYTE> Bytes(std::size_t count) {
    std::vector<BYTE> bytes;
    while (bytes.size() < count && More()) bytes.push_back(Byte());
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Writes a value and reads it back. A damaged store may fail the read with 1015; no store may
// give other bytes or another type than were written.
void RoundTrip(HKEY key, const std::u16string& name, DWORD type, const std::vector<BYTE>& data, bool mayBeDamaged) {
  if (RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
    return;
  }
  std::vector<BYTE> read(data.size() + 1);
  auto size = static_cast<DWORD>(read.size());
  DWORD readType = REG_NONE;
  const LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &readType, read.data(), &size);
  if (mayBeDamaged && result == ERROR_REGISTRY_CORRUPT) return;
  Check(result == ERROR_SUCCESS, "a value written can be read back");
  Check(readType == type && size == data.size() && std::equal(data.begin(), data.end(), read.begin()),
        "a value read back is the value written");
}

// What a caller does with the settings of a component, on the fuzzed store.
void Exercise(const std::vector<BYTE>& data) {
  HKEY key = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Demo", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < 8; ++index) {
      WCHAR name[256];
      DWORD length = 256;
      BYTE value[64];
      DWORD size = sizeof value;
      if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, value, &size) != ERROR_SUCCESS) break;
    }
    DWORD subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
  }
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Demo\\ComPort1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RoundTrip(key, u"Port", REG_BINARY, data, true);
    RegDeleteValueW(key, u"Port");
    RegCloseKey(key);
  }
}

// Values whose names, types and data come from the input, each written to a healthy store and
// read back; the key is removed afterwards, so the store stays small.
void RoundTrips(const std::uint8_t* data, std::size_t size) {
  HKEY key = 0;
  Check(RegCreateKeyExW(HKEY_CURRENT_USER, u"Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
            ERROR_SUCCESS,
        "a healthy store takes a new key");
  Reader reader(data, size);
  for (int value = 0; value < 4 && reader.More(); ++value) {
    std::u16string name(reader.Byte() % 16, u'\0');
    for (char16_t& unit : name) {
      const std::uint8_t low = reader.Byte();
      unit = static_cast<char16_t>(low | reader.Byte() << 8);
    }
    const DWORD type = reader.Byte() % (REG_QWORD + 1);
    RoundTrip(key, name, type, reader.Bytes(reader.Byte() % 64), false);
  }
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_CURRENT_USER, u"Fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two folders in turn, so every input is opened as a new store.
  static int turn = 0;
  turn ^= 1;
  const std::string folder = Folder(std::to_string(turn));
  const std::string path = folder + "/user.db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary) << input;
  ::setenv("VANTIRO_REGISTRY_DIR", folder.c_str(), 1);
  Exercise(std::vector<BYTE>(data, data + std::min<std::size_t>(size, 64)));
  if (!LooksOurs(data, size)) Check(Content(path) == input, "a file that is not a store of ours is left as it was");

  ::setenv("VANTIRO_REGISTRY_DIR", Folder("healthy").c_str(), 1);
  RoundTrips(data, size);
  return 0;
}
