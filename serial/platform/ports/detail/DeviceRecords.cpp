/*
 * Builds the device records listed for this machine's serial ports. CurrentDeviceRecords takes the
 * process's port map, refreshing it first when it came from discovery, so adapters plugged in or
 * out since the last load show. A discovered map yields one record per discovered port through
 * RecordOf, plus the remembered adapters that are not attached. A map from the environment or a
 * file yields one ROOT\PORTS record per entry through MappedRecords. Either way the records come
 * back ordered by COM number.
 */
#include "serial/platform/ports/detail/DeviceRecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "serial/platform/ports/PortMap.h"
#include "serial/platform/ports/detail/RememberedPorts.h"

namespace serial::platform {

namespace {

// KeyName keeps at most this many bytes of a name.
constexpr std::size_t kMaxKeyName = 255;

// A backslash would split the key; the length limit counts UTF-16 units, which never exceed the
// UTF-8 bytes kept here (cut at a character boundary).
std::string KeyName(std::string text, const char* fallback) {
  std::replace(text.begin(), text.end(), '\\', '_');
  if (text.size() > kMaxKeyName) {
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on a lead byte, which is
    // dropped with its character: a 3-byte character starting at byte 254 leaves 254 bytes.
    std::size_t cut = kMaxKeyName;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // A name that is empty gets the fallback, so an empty USB location still yields the instance
  // "0000".
  return text.empty() ? std::string(fallback) : text;
}

// Four upper-case hex digits, zero-padded: 0x1A gives "001A".
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// The COM number as four zero-padded digits: 5 gives "0005", 255 gives "0255".
std::string RootInstance(unsigned number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", number);
  return text;
}

DeviceRecord RootRecord(unsigned number, std::string friendlyName, std::string devicePath) {
  DeviceRecord record;
  record.number = number;
  record.enumerator = "ROOT";
  record.deviceId = "PORTS";
  record.instance = RootInstance(number);
  record.friendlyName = std::move(friendlyName);
  record.devicePath = std::move(devicePath);
  return record;
}

// Following links lets a by-id alias in a map and discovery's node compare equal. A path realpath
// cannot resolve, such as a missing one, is compared as written. The buffer realpath allocates is
// released with free.
std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// A mapped path is attached while it names a device node; stat opens nothing.
bool DeviceNodeExists(const std::string& path) {
  // Only a character device counts, so a missing path or a regular file leaves the record without
  // a device path.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

std::vector<DeviceRecord> MappedRecords(const PortMap& map) {
  // The map names its ports; discovery, read for their names only, tells what a path is.
  std::map<std::string, std::string> names;
  // Ports without a tty name are skipped. For two ports with the same real path, emplace keeps the
  // first one's name.
  for (const DiscoveredPort& port : DiscoverPorts()) {
    if (!port.ttyName.empty()) names.emplace(RealPath(port.target), port.friendlyName);
  }
  std::vector<DeviceRecord> records;
  for (const auto& [number, target] : map.Entries()) {
    // Non-path targets keep their own FriendlyName(), such as "Virtual loop-back port". A path
    // discovery does not know keeps "Serial Port".
    std::string name = target.FriendlyName();
    if (target.kind == PortTarget::Kind::Path) {
      const auto named = names.find(RealPath(target.name));
      if (named != names.end()) name = named->second;
    }
    // Virtual and network targets are always attached, with their map text (for example
    // "virtual:loopback") as the device path.
    const bool attached = target.kind != PortTarget::Kind::Path || DeviceNodeExists(target.name);
    records.push_back(RootRecord(number, std::move(name), attached ? target.Text() : std::string()));
  }
  return records;
}

}  // namespace

DeviceRecord RecordOf(const DiscoveredPort& port) {
  DeviceRecord record;
  record.number = port.number;
  record.friendlyName = port.friendlyName;
  record.service = port.driver;
  record.devicePath = port.target;
  // For example, vendor 0x1A, product 0x2B and interface "01" give "VID_001A&PID_002B&MI_01". A
  // nonzero port index is appended to the instance: location "1-2" with index "1" gives "1-2&1".
  if (port.bus == "usb") {
    record.enumerator = "USB";
    record.deviceId = "VID_" + Hex4(port.vendorId) + "&PID_" + Hex4(port.productId);
    if (!port.interfaceNumber.empty()) record.deviceId += "&MI_" + port.interfaceNumber;
    // Windows names an adapter by its serial number, else by where it is plugged in.
    std::string instance =
        port.serialNumber.empty() || !port.interfaceNumber.empty() ? port.location : port.serialNumber;
    if (!port.portIndex.empty() && port.portIndex != "0") instance += "&" + port.portIndex;
    record.instance = KeyName(instance, "0000");
  } else if ((port.bus == "pnp" || port.bus == "acpi") && !port.pnpId.empty()) {
    record.enumerator = "ACPI";
    record.deviceId = KeyName(port.pnpId, "PNP0501");
    record.instance = KeyName(port.location, "0");
  } else if (port.bus == "pci") {
    record.enumerator = "PCI";
    record.deviceId = "VEN_" + Hex4(port.vendorId) + "&DEV_" + Hex4(port.productId);
    record.instance = KeyName(port.location, "0");
  } else {
    // Other buses, including virtual ports, are keyed by their COM number.
    record.enumerator = "ROOT";
    record.deviceId = "PORTS";
    record.instance = RootInstance(port.number);
  }
  return record;
}

std::vector<DeviceRecord> CurrentDeviceRecords() {
  std::shared_ptr<const PortMap> map = PortMap::Current();
  std::vector<DeviceRecord> records;
  // Only a discovered map is refreshed. The held pointer still refers to the old map, so Current()
  // is read again.
  if (map->From() == PortMap::Source::Discovery) {
    PortMap::Refresh();
    map = PortMap::Current();
  }
  if (map->From() != PortMap::Source::Discovery) {
    records = MappedRecords(*map);
  } else {
    for (const DiscoveredPort& port : map->Discovered()) records.push_back(RecordOf(port));
    // Remembered adapters that are not attached keep their numbers and have no device path.
    for (DeviceRecord& absent : RememberedPorts::Load().Absent(map->Discovered())) records.push_back(std::move(absent));
  }
  // A stable sort keeps records with the same number in the order they were added, discovered ones
  // before remembered ones.
  std::stable_sort(records.begin(), records.end(),
                   [](const DeviceRecord& a, const DeviceRecord& b) { return a.number < b.number; });
  return records;
}

}  // namespace serial::platform
