// The registry's figures: the tester's walk of the recorded ports over a fixture of 1000 devices
// and over this machine's live view, ListSerialPorts, and single registry calls, each against a
// plain scan of the machine's serial devices in sysfs (the cost floor of any port list) measured
// in the same run; then walks by index of 100 and 10,000 values and subkeys, whose cost per index
// must not grow with the key. Only sysfs and the registry's own files are read: no device is
// opened.
// Usage: registry_bench [--runs N]

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ports/RegisteredPorts.h"
#include "serial/ComPortList.h"
#include "serial/platform/Registry.h"
#include "serial/platform/ports/PortMap.h"
#include "serial/platform/registry/Store.h"
#include "serial/platform/registry/ViewTree.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace serial::platform;

constexpr int kDevices = 1000;
constexpr double kWalkTargetMs = 50.0;
constexpr int kSmallKey = 100;
constexpr int kLargeKey = 10000;
constexpr double kIndexGrowthTarget = 2.0;

struct Figure {
  std::string name;
  double medianMs = 0;
  double minMs = 0;
  double cpuMs = 0;  // the process's CPU time, median: what the figure costs on a quiet machine
  std::string detail;
};

double CpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Figure Measure(const std::string& name, int runs, const std::function<std::string()>& once) {
  std::vector<double> times;
  std::vector<double> cpu;
  std::string detail;
  for (int i = 0; i < runs; ++i) {
    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    detail = once();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu.push_back(CpuMs() - cpuStart);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {name, times[times.size() / 2], times.front(), cpu[cpu.size() / 2], detail};
}

// What every port list must do at least: list /sys/class/tty and tell the serial devices (a
// device link outside devices/virtual) from the rest.
std::string SysfsScan() {
  int devices = 0;
  DIR* directory = ::opendir("/sys/class/tty");
  if (directory == nullptr) return "no sysfs";
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    const std::string path = std::string("/sys/class/tty/") + entry->d_name;
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0 ||
        std::string_view(target, static_cast<std::size_t>(length)).find("/virtual/") != std::string_view::npos) {
      continue;
    }
    if (::access((path + "/device").c_str(), F_OK) == 0) ++devices;
  }
  ::closedir(directory);
  return std::to_string(devices) + " devices";
}

// 1000 recorded devices: 100 device ids under five enumerators, ten instances each; nine in ten
// are serial ports, the rest other devices with Device Parameters but no PortName.
void BuildFixture(const std::string& path) {
  const auto store = registry::Store::Open(path, true);
  const char16_t* enumerators[] = {u"USB", u"ACPI", u"PCI", u"ROOT", u"FTDIBUS"};
  int port = 1;
  for (int device = 0; device < kDevices / 10; ++device) {
    for (int instance = 0; instance < 10; ++instance) {
      const std::string deviceId = "VID_" + std::to_string(1000 + device) + "&PID_6001";
      const std::string instanceId = "SN" + std::to_string(device * 10 + instance);
      std::vector<std::u16string> key = {u"SYSTEM",
                                         u"CurrentControlSet",
                                         u"Enum",
                                         enumerators[device % 5],
                                         std::u16string(deviceId.begin(), deviceId.end()),
                                         std::u16string(instanceId.begin(), instanceId.end())};
      registry::KeyId id = 0;
      bool created = false;
      store->CreatePath(registry::kRootKey, key, id, created);
      const std::string name = "COM" + std::to_string(port);
      const auto friendly = registry::TextData(u"USB Serial Port (" + std::u16string(name.begin(), name.end()) + u")");
      store->SetValue(id, u"FriendlyName", REG_SZ, friendly.data(), static_cast<DWORD>(friendly.size()));
      key.push_back(u"Device Parameters");
      store->CreatePath(registry::kRootKey, key, id, created);
      if (instance != 9) {
        const auto portName = registry::TextData(std::u16string(name.begin(), name.end()));
        store->SetValue(id, u"PortName", REG_SZ, portName.data(), static_cast<DWORD>(portName.size()));
        ++port;
      }
    }
  }
}

std::u16string Numbered(const char* prefix, int number) {
  const std::string name = prefix + std::to_string(number);
  return {name.begin(), name.end()};
}

// HKEY_CURRENT_USER\<path> with count REG_DWORD values, or count subkeys, made one call each.
HKEY FilledKey(const std::u16string& path, int count, bool subkeys) {
  HKEY key = 0;
  RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  for (int i = 0; i < count; ++i) {
    if (subkeys) {
      HKEY child = 0;
      RegCreateKeyExW(key, Numbered("Key", i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
      RegCloseKey(child);
    } else {
      const BYTE data[4] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, 0};
      RegSetValueExW(key, Numbered("Value", i).c_str(), 0, REG_DWORD, data, sizeof data);
    }
  }
  return key;
}

// Walks the key by index from 0 until the registry reports no more, as callers do.
std::string WalkByIndex(HKEY key, bool subkeys) {
  DWORD index = 0;
  for (;; ++index) {
    WCHAR name[64];
    DWORD length = 64;
    BYTE data[4];
    DWORD size = sizeof data;
    const LONG result = subkeys ? RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)
                                : RegEnumValueW(key, index, name, &length, nullptr, nullptr, data, &size);
    if (result != ERROR_SUCCESS) break;
  }
  return std::to_string(index) + (subkeys ? " subkeys" : " values");
}

std::string WalkLines() { return std::to_string(app::CollectRegisteredPorts()->Count()) + " lines"; }

std::string ListPorts() {
  serial::TStringList list;
  serial::ListSerialPorts(list);
  return std::to_string(list.Count()) + " ports";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "registry-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string directory = pattern;
  // The bench's own stores: never the user's or the machine's.
  ::setenv("VANTIRO_REGISTRY_DIR", directory.c_str(), 1);
  BuildFixture(directory + "/fixture.db");

  std::vector<Figure> figures;
  figures.push_back(Measure("sysfs scan of the serial devices (floor)", runs, SysfsScan));
  figures.push_back(Measure("port discovery (sysfs, udev, by-id)", runs,
                            [] { return std::to_string(DiscoverPorts().size()) + " ports"; }));

  ::setenv("VANTIRO_REGISTRY_VIEWS", (directory + "/fixture.db").c_str(), 1);
  figures.push_back(Measure("walk, fixture of 1000 recorded devices", runs, WalkLines));
  figures.push_back(Measure("ListSerialPorts, fixture", runs, ListPorts));

  // The live view: this machine's ports through discovery, as the tester sees them.
  ::unsetenv("VANTIRO_REGISTRY_VIEWS");
  ::unsetenv("VANTIRO_PORTS");
  PortMap::Reload();
  figures.push_back(Measure("walk, this machine's live view", runs, WalkLines));
  figures.push_back(Measure("ListSerialPorts, live view", runs, ListPorts));

  HKEY key = 0;
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const auto data = registry::TextData(u"COM1");
  figures.push_back(Measure("RegSetValueExW, 100 text values (one transaction each)", runs, [&] {
    for (int i = 0; i < 100; ++i) {
      const std::u16string name = u"Value" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    }
    return std::string("100 writes");
  }));
  figures.push_back(Measure("RegQueryValueExW, 100 reads", runs, [&] {
    BYTE buffer[64];
    for (int i = 0; i < 100; ++i) {
      DWORD size = sizeof buffer;
      RegQueryValueExW(key, u"ValueA", nullptr, nullptr, buffer, &size);
    }
    return std::string("100 reads");
  }));
  RegCloseKey(key);

  // Cost per index of a walk of a small key and of a large one.
  std::vector<double> perIndexUs;
  for (const bool subkeys : {false, true}) {
    for (const int count : {kSmallKey, kLargeKey}) {
      const HKEY filled = FilledKey(Numbered(subkeys ? "Software\\Keys" : "Software\\Values", count), count, subkeys);
      figures.push_back(Measure(std::string(subkeys ? "RegEnumKeyExW" : "RegEnumValueW") + ", walk by index of " +
                                    std::to_string(count) + (subkeys ? " subkeys" : " values"),
                                runs, [&] { return WalkByIndex(filled, subkeys); }));
      perIndexUs.push_back(figures.back().medianMs * 1e3 / count);
      RegCloseKey(filled);
    }
  }

  const double floor = figures[0].medianMs;
  std::printf("%-56s %10s %10s %10s %9s  %s\n", "figure", "median ms", "min ms", "CPU ms", "x floor", "result");
  for (const Figure& figure : figures) {
    std::printf("%-56s %10.3f %10.3f %10.3f %9.1f  %s\n", figure.name.c_str(), figure.medianMs, figure.minMs,
                figure.cpuMs, floor > 0 ? figure.medianMs / floor : 0.0, figure.detail.c_str());
  }
  const Figure& walk = figures[2];
  std::printf("\ntarget: walk over 1000 recorded devices <= %.0f ms: %.3f ms  %s\n", kWalkTargetMs, walk.medianMs,
              walk.medianMs <= kWalkTargetMs ? "pass" : "MISS");
  for (std::size_t kind = 0; kind < 2; ++kind) {
    const double growth = perIndexUs[2 * kind + 1] / perIndexUs[2 * kind];
    std::printf("target: %s, us per index at %d / at %d <= %.1f: %.2f / %.2f us = %.2f  %s\n",
                kind == 0 ? "values" : "subkeys", kLargeKey, kSmallKey, kIndexGrowthTarget, perIndexUs[2 * kind + 1],
                perIndexUs[2 * kind], growth, growth <= kIndexGrowthTarget ? "pass" : "MISS");
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}
