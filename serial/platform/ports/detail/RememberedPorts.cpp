/*
 * Keeps the adapter-to-COM-number memory under the user's registry root. Load opens the root key,
 * creating it when needed, and reads each COM<n> subkey into a record and an identity-to-number
 * map. The memory is marked usable only when the whole listing succeeded. Remember writes back the
 * adapters discovery found, changing only what differs, and Absent lists the remembered adapters
 * that are not present. Every registry failure goes to ReportUnusable, which prints at most once
 * per process.
 */
#include "serial/platform/ports/detail/RememberedPorts.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "serial/platform/Registry.h"
#include "serial/platform/detail/ErrorText.h"
#include "serial/platform/registry/Names.h"
#include "serial/platform/registry/ViewTree.h"

namespace serial::platform {

namespace {

constexpr const WCHAR* kMemoryKey = u"Software\\Vantiro\\Serial Ports";

// A value that is missing, larger than the buffer or not REG_SZ reads as empty. Bytes pair
// little-endian into UTF-16 units up to the first NUL, and an odd trailing byte is dropped.
std::string ReadText(HKEY key, const char16_t* name) {
  BYTE data[2048];
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
  std::u16string text;
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return registry::ToUtf8(text);
}

// Returns the registry status so Remember can stop at the first failed write.
LONG WriteText(HKEY key, const char16_t* name, const std::string& text) {
  const std::vector<BYTE> data = registry::TextData(registry::FromUtf8(text));
  return RegSetValueExW(key, name, 0, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

void ReportUnusable(LONG error) {
  // The exchange lets only the first caller print, even when several threads fail at once.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  const std::u16string text = SystemErrorText(static_cast<DWORD>(error));
  std::fprintf(stderr,
               "vantiro: the COM numbers of adapters cannot be remembered (%s); adapters are numbered as "
               "they are found\n",
               registry::ToUtf8(text).c_str());
}

// Only non-legacy, non-virtual ports with an identity are remembered; the identity is what ties a
// port to its stored number.
bool IsAdapter(const DiscoveredPort& port) { return !port.legacy && port.bus != "virtual" && !port.identity.empty(); }

// Compares every stored field except the device path, which Remember clears; equal facts mean
// nothing needs writing.
bool SameFacts(const DeviceRecord& a, const DeviceRecord& b) {
  return a.number == b.number && a.identity == b.identity && a.enumerator == b.enumerator && a.deviceId == b.deviceId &&
         a.instance == b.instance && a.friendlyName == b.friendlyName && a.service == b.service;
}

}  // namespace

RememberedPorts RememberedPorts::Load() {
  RememberedPorts memory;
  ScopedKey root;
  // Asking for full access makes a root that can be read but not written fail here, leaving the
  // memory unusable.
  const LONG opened = RegCreateKeyExW(HKEY_CURRENT_USER, kMemoryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, root.Out(), nullptr);
  if (opened != ERROR_SUCCESS) {
    ReportUnusable(opened);
    return memory;
  }
  // Subkeys are listed by index until ERROR_NO_MORE_ITEMS. A failure partway returns what was read
  // so far, still unusable.
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    const LONG listed = RegEnumKeyExW(root.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    if (listed != ERROR_SUCCESS) {
      ReportUnusable(listed);
      return memory;
    }
    const std::string keyName = registry::ToUtf8(std::u16string_view(name, length));
    unsigned number = 0;
    // Accepts "COM" plus one to three characters with no leading zero, so "COM07" is skipped.
    if (keyName.size() < 4 || keyName.size() > 6 || !keyName.starts_with("COM") || keyName[3] == '0') continue;
    // Any non-digit forces 1000 so the range check drops it: "COM2x" gives 1000 and "COM300" gives
    // 300, and both are skipped.
    for (const char c : keyName.substr(3)) number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : 1000;
    if (number > 255) continue;
    ScopedKey port;
    if (RegOpenKeyExW(root.Get(), name, 0, KEY_READ, port.Out()) != ERROR_SUCCESS) continue;
    DeviceRecord record;
    record.number = number;
    record.identity = ReadText(port.Get(), u"Identity");
    record.enumerator = ReadText(port.Get(), u"Enumerator");
    record.deviceId = ReadText(port.Get(), u"DeviceId");
    record.instance = ReadText(port.Get(), u"Instance");
    record.friendlyName = ReadText(port.Get(), u"FriendlyName");
    record.service = ReadText(port.Get(), u"Service");
    // Records without an identity are ignored. When two keys hold the same identity, the first
    // listed wins.
    if (record.identity.empty() || memory.numbers_.contains(record.identity)) continue;
    memory.numbers_.emplace(record.identity, number);
    memory.records_.push_back(std::move(record));
  }
  memory.usable_ = true;
  return memory;
}

void RememberedPorts::Remember(const std::vector<DiscoveredPort>& ports) {
  // An unusable memory writes nothing.
  if (!usable_) return;
  ScopedKey root;
  LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, kMemoryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, root.Out(), nullptr);
  for (const DiscoveredPort& port : ports) {
    if (result != ERROR_SUCCESS) break;
    if (!IsAdapter(port)) continue;
    // The stored record describes the adapter while unplugged, so it carries no device path.
    DeviceRecord record = RecordOf(port);
    record.devicePath.clear();
    record.identity = port.identity;
    const auto known = std::find_if(records_.begin(), records_.end(),
                                    [&](const DeviceRecord& r) { return r.identity == port.identity; });
    if (known != records_.end() && SameFacts(*known, record)) continue;
    // An adapter whose number changed loses its old key before the new one is written. For
    // example, an adapter remembered as COM5 and now found as COM7 has COM5 deleted and COM7
    // written.
    if (known != records_.end() && known->number != record.number) {
      const std::u16string old = u"COM" + registry::FromUtf8(std::to_string(known->number));
      RegDeleteKeyW(root.Get(), old.c_str());
    }
    const std::u16string keyName = u"COM" + registry::FromUtf8(std::to_string(record.number));
    ScopedKey key;
    result = RegCreateKeyExW(root.Get(), keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             key.Out(), nullptr);
    // Values are written in order, and after the first failure the rest are skipped.
    for (const auto& [name, text] : {std::pair{u"Identity", &record.identity},
                                     {u"Enumerator", &record.enumerator},
                                     {u"DeviceId", &record.deviceId},
                                     {u"Instance", &record.instance},
                                     {u"FriendlyName", &record.friendlyName},
                                     {u"Service", &record.service}}) {
      if (result == ERROR_SUCCESS) result = WriteText(key.Get(), name, *text);
    }
    // The in-memory copy is updated only once all six values are written, so it never claims a
    // number the registry lacks.
    if (result != ERROR_SUCCESS) break;
    numbers_[record.identity] = record.number;
    if (known != records_.end()) {
      *known = std::move(record);
    } else {
      records_.push_back(std::move(record));
    }
  }
  if (result != ERROR_SUCCESS) ReportUnusable(result);
}

std::vector<DeviceRecord> RememberedPorts::Absent(const std::vector<DiscoveredPort>& ports) const {
  std::set<std::string> present;
  // Every port's identity counts as present. Stored records always have a non-empty identity, so
  // an empty identity never matches one.
  for (const DiscoveredPort& port : ports) present.insert(port.identity);
  std::vector<DeviceRecord> absent;
  for (const DeviceRecord& record : records_) {
    if (!present.contains(record.identity)) absent.push_back(record);
  }
  return absent;
}

}  // namespace serial::platform
