/*
 * Finds the serial ports present by walking <sysfs>/class/tty. WalkTtys skips virtual ttys, ports
 * whose type is 0 and consoles, and it reads the by-id aliases, the console list and the resolved
 * devices root once into a WalkContext. Describe then uses that context to fill each port from
 * sysfs attributes, links and the udev database. NumberPorts gives ttyS ports their fixed COM
 * numbers. Adapters are sorted by identity and numbered after them, reusing remembered numbers
 * where those are free, and a loop-back port takes the first number left.
 */
#include "serial/platform/ports/PortDiscovery.h"

#include "serial/platform/detail/FileContent.h"
#include "serial/platform/ports/detail/UdevData.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

namespace serial::platform {

namespace {

// Limit passed to ReadFileContent for a single sysfs attribute.
constexpr std::size_t kAttributeLimit = 4096;
constexpr std::size_t kRecordLimit = 64 * 1024;
// COM255 is the highest number handed out. NumberPorts sizes its table as kLastPort + 1 so it can
// be indexed by COM number directly, leaving slot 0 unused.
constexpr unsigned kLastPort = 255;

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// An all-blank or empty text gives an empty string.
std::string Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

// A sysfs attribute without its trailing newline; empty when missing or unreadable.
std::optional<std::string> ReadAttribute(const std::string& path) {
  std::string content;
  // Returning nullopt rather than an empty string lets WalkTtys tell a missing `type` attribute
  // apart from one that reads empty.
  if (!ReadFileContent(path, content, kAttributeLimit)) return std::nullopt;
  return Trimmed(content);
}

// For attributes where missing and empty mean the same thing.
std::string Attribute(const std::string& path) { return ReadAttribute(path).value_or(std::string()); }

// PCI ids read "0x8086".
std::string StripHexPrefix(const std::string& text) { return text.starts_with("0x") ? text.substr(2) : text; }

std::string ReadLink(const std::string& path) {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink neither terminates nor reports truncation, so a result that fills the whole buffer
  // may be cut off and is discarded. An error or an empty link also gives an empty string.
  if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name a sysfs link (subsystem, driver) points to; empty when there is no link.
std::string LinkName(const std::string& path) { return BaseName(ReadLink(path)); }

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // A path with no slash, or only a leading one, has "/" as its parent; "/a/b" gives "/a".
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  // With a null buffer, realpath allocates the result, and the unique_ptr frees it. A path that
  // cannot be resolved gives an empty string.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check refuses trailing text, e.g. "12a". Unsigned types accept no sign, and a value
  // out of range sets error, so both also give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The COM number of a legacy port: ttyS<n> is COM<n+1> (past COM255: 256). nullopt for other names.
std::optional<unsigned> LegacyNumber(std::string_view name) {
  if (!name.starts_with("ttyS")) return std::nullopt;
  const auto digits = name.substr(4);
  // Refusing "ttyS01" keeps two names from mapping to one number. A bare "ttyS" fails in
  // ParseNumber because its digits are empty.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  const auto index = ParseNumber<unsigned>(digits);
  if (!index) return std::nullopt;
  // ttyS0 gives 1 and ttyS4 gives 5; ttyS300 clamps to 255 + 1 = 256, which WalkTtys drops.
  return std::min(*index, kLastPort) + 1;
}

// The characters udev keeps in by-id names; everything else becomes '_', blank runs one '_'.
std::string UdevSafe(std::string_view raw) {
  constexpr std::string_view kKept = "#+-.:=@_";
  std::string safe;
  bool inBlank = false;
  // Example: "  My  Device\t(v2) " is trimmed first, then gives "My_Device__v2_": one '_' for the
  // blank run, one for the tab, and one each for the parentheses.
  for (const char c : Trimmed(raw)) {
    if (c == ' ' || c == '\t') {
      if (!inBlank) safe += '_';
      inBlank = true;
      continue;
    }
    inBlank = false;
    const bool kept = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      kKept.find(c) != std::string_view::npos;
    safe += kept ? c : '_';
  }
  return safe;
}

struct WalkContext {
  const DiscoverySources& sources;
  // The final '/' makes starts_with match only paths inside the directory, and lets Topology strip
  // the prefix cleanly.
  std::string devicesRoot;                     // real path of <sysfs>/devices, with a final '/'
  std::map<std::string, std::string> aliases;  // tty name -> by-id alias path
  std::set<std::string> consoles;              // tty names listed in <proc>/consoles
};

std::string Topology(const WalkContext& context, const std::string& path) {
  // Paths outside the devices root are returned unchanged.
  return path.starts_with(context.devicesRoot) ? path.substr(context.devicesRoot.size()) : path;
}

// Where each by-id alias points, by tty name. Links are read, never followed: udev writes them
// as "../../<tty>". Of several aliases of one tty the first by name is kept.
std::map<std::string, std::string> ReadAliases(const std::string& directoryPath) {
  std::map<std::string, std::string> aliases;
  const Directory directory(::opendir(directoryPath.c_str()));
  if (!directory) return aliases;
  while (const dirent* item = ::readdir(directory.get())) {
    const std::string name = item->d_name;
    // Skips ".", ".." and hidden entries.
    if (name.empty() || name[0] == '.') continue;
    const std::string path = directoryPath + "/" + name;
    const std::string tty = BaseName(ReadLink(path));
    if (tty.empty()) continue;
    const auto [slot, added] = aliases.try_emplace(tty, path);
    // Keeps the lexically smallest alias path, so the result does not depend on readdir's order.
    if (!added && path < slot->second) slot->second = path;
  }
  return aliases;
}

std::set<std::string> ReadConsoles(const std::string& procRoot) {
  std::set<std::string> consoles;
  std::string content;
  if (procRoot.empty() || !ReadFileContent(procRoot + "/consoles", content, kRecordLimit)) return consoles;
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // The first blank-separated word of each line is taken as a tty name.
    const std::string name(line.substr(0, line.find_first_of(" \t")));
    if (!name.empty()) consoles.insert(name);
  }
  return consoles;
}

// The model the udev database records for the tty, found by its device number ("188:0").
std::string UdevModel(const WalkContext& context, const std::string& entry) {
  const std::string number = Attribute(entry + "/dev");
  const auto colon = number.find(':');
  // The `dev` attribute reads "major:minor". Both halves must be numbers before the text becomes
  // part of a file name, which keeps any other text out of the path.
  if (colon == std::string::npos || !ParseNumber<unsigned>(std::string_view(number).substr(0, colon)) ||
      !ParseNumber<unsigned>(std::string_view(number).substr(colon + 1))) {
    return {};
  }
  std::string record;
  // The udev record for a character device is named "c<major>:<minor>" in its data directory.
  if (!ReadFileContent(context.sources.udevDataRoot + "/c" + number, record, kRecordLimit)) return {};
  return UdevModelName(record);
}

struct UsbFacts {
  std::string idVendor, idProduct, manufacturer, product, serial;
  std::string interfaceName, interfaceNumber, portNumber;
  // From bNumInterfaces, 0 when missing. Above 1, the interface name and number are shown.
  unsigned interfaces = 0;
};

UsbFacts ReadUsbFacts(const std::string& usbDevice, const std::string& interface, const std::string& usbSerialPort) {
  UsbFacts facts;
  facts.idVendor = Attribute(usbDevice + "/idVendor");
  facts.idProduct = Attribute(usbDevice + "/idProduct");
  facts.manufacturer = Attribute(usbDevice + "/manufacturer");
  facts.product = Attribute(usbDevice + "/product");
  facts.serial = Attribute(usbDevice + "/serial");
  facts.interfaces = ParseNumber<unsigned>(Attribute(usbDevice + "/bNumInterfaces")).value_or(0);
  facts.interfaceName = Attribute(interface + "/interface");
  facts.interfaceNumber = Attribute(interface + "/bInterfaceNumber");
  // Only usb-serial ports (ttyUSB) have a port_number; ttyACM callers pass an empty path.
  if (!usbSerialPort.empty()) facts.portNumber = Attribute(usbSerialPort + "/port_number");
  return facts;
}

// A USB adapter's identity. The by-id alias is only unique when the device has a serial number:
// two identical adapters without one share an alias, so those are told apart by where they sit.
std::string UsbIdentity(const UsbFacts& facts, const std::string& alias, const std::string& interfaceTopology) {
  const std::string portSuffix = facts.portNumber.empty() ? std::string() : "-port" + facts.portNumber;
  // Without a serial number, the identity is the interface's sysfs topology plus, for example,
  // "-port0", so identical adapters on different sockets stay distinct.
  if (facts.serial.empty()) return interfaceTopology + portSuffix;
  if (!alias.empty()) return BaseName(alias);
  const std::string vendor = UdevSafe(facts.manufacturer.empty() ? facts.idVendor : facts.manufacturer);
  const std::string model = UdevSafe(facts.product.empty() ? facts.idProduct : facts.product);
  // Example: manufacturer "Maker", product "Serial Cable", serial "X1", interface "00", port "0"
  // give "usb-Maker_Serial_Cable_X1-if00-port0".
  return "usb-" + vendor + "_" + model + "_" + UdevSafe(facts.serial) + "-if" + facts.interfaceNumber + portSuffix;
}

std::string UsbFriendlyName(const UsbFacts& facts) {
  const std::string product = DeviceText(facts.product);
  if (product.empty()) return DeviceText(facts.manufacturer);
  const std::string interfaceName = DeviceText(facts.interfaceName);
  // On a device with several interfaces, a distinct interface name is appended, e.g. "Dual Cable -
  // Port B".
  if (facts.interfaces > 1 && !interfaceName.empty() && interfaceName != product) {
    return product + " - " + interfaceName;
  }
  return product;
}

std::string GenericName(const std::string& bus, bool legacy) {
  if (bus == "usb") return "USB Serial Port";
  // Legacy ports and ports on bus types fixed to a board get the older generic name.
  if (legacy || bus == "pnp" || bus == "platform" || bus == "amba" || bus == "acpi") return "Communications Port";
  return "Serial Port";
}

DiscoveredPort Describe(const WalkContext& context, const std::string& entry, const std::string& name,
                        const std::string& device, bool legacy) {
  DiscoveredPort port;
  port.ttyName = name;
  port.target = context.sources.devDir + "/" + name;
  if (const auto alias = context.aliases.find(name); alias != context.aliases.end()) port.byIdAlias = alias->second;

  // Ports of the serial core may sit on serial-base devices; the bus device is further up.
  std::string busDevice = device;
  std::string subsystem = LinkName(busDevice + "/subsystem");
  // Climbs through serial-base parents but never to the devices root itself or above it.
  while (subsystem == "serial-base" && ParentOf(busDevice).size() > context.devicesRoot.size()) {
    busDevice = ParentOf(busDevice);
    subsystem = LinkName(busDevice + "/subsystem");
  }

  if (subsystem == "usb-serial" || subsystem == "usb") {
    // ttyUSB: the tty's device is the usb-serial port, under the interface; ttyACM: the interface.
    const bool usbSerial = subsystem == "usb-serial";
    // For ttyUSB, the usb-serial port's parent is the interface; for ttyACM, busDevice already is
    // the interface. In both cases the interface's parent is the USB device.
    const std::string interface = usbSerial ? ParentOf(busDevice) : busDevice;
    const UsbFacts facts = ReadUsbFacts(ParentOf(interface), interface, usbSerial ? busDevice : std::string());
    port.bus = "usb";
    port.driver = LinkName(busDevice + "/driver");
    // The driver link may sit on the usb-serial port or only on the interface.
    if (port.driver.empty()) port.driver = LinkName(interface + "/driver");
    // idVendor and idProduct are hex text without a prefix; an unparsable id gives 0.
    port.vendorId = ParseNumber<std::uint16_t>(facts.idVendor, 16).value_or(0);
    port.productId = ParseNumber<std::uint16_t>(facts.idProduct, 16).value_or(0);
    port.identity = UsbIdentity(facts, port.byIdAlias, Topology(context, interface));
    port.friendlyName = UsbFriendlyName(facts);
    port.location = BaseName(interface);
    port.serialNumber = facts.serial;
    // A single-interface device leaves interfaceNumber empty.
    if (facts.interfaces > 1) port.interfaceNumber = facts.interfaceNumber;
    port.portIndex = facts.portNumber;
  } else {
    port.bus = subsystem;
    port.driver = LinkName(busDevice + "/driver");
    if (port.driver.empty()) port.driver = LinkName(device + "/driver");
    // Non-USB identity is the by-id alias name when udev made one, else the bus device's path
    // under devices.
    port.identity = port.byIdAlias.empty() ? Topology(context, busDevice) : BaseName(port.byIdAlias);
    port.location = BaseName(busDevice);
    if (subsystem == "pnp") {
      const std::string ids = Attribute(busDevice + "/id");
      // The id attribute may list several ids; only the first, up to a blank or newline, is kept.
      port.pnpId = ids.substr(0, ids.find_first_of(" \n"));
    } else if (subsystem == "acpi") {
      // ACPI device names carry the id before a colon, e.g. "PNP0501:00" gives "PNP0501".
      port.pnpId = port.location.substr(0, port.location.find(':'));
    } else if (subsystem == "pci") {
      // PCI vendor and device attributes read like "0x1234"; the prefix is stripped before the hex
      // parse.
      port.vendorId = ParseNumber<std::uint16_t>(StripHexPrefix(Attribute(busDevice + "/vendor")), 16).value_or(0);
      port.productId = ParseNumber<std::uint16_t>(StripHexPrefix(Attribute(busDevice + "/device")), 16).value_or(0);
    }
  }
  if (port.friendlyName.empty()) port.friendlyName = UdevModel(context, entry);
  // GenericName never returns empty, so after these two fallbacks friendlyName always holds text.
  if (port.friendlyName.empty()) port.friendlyName = GenericName(port.bus, legacy);
  return port;
}

unsigned Remembered(const RememberedNumbers* remembered, const std::string& identity) {
  if (remembered == nullptr) return 0;
  const auto found = remembered->find(identity);
  // A number of 0 or one above 255 counts as not remembered.
  return found == remembered->end() || found->second > kLastPort ? 0 : found->second;
}

DiscoveredPort LoopbackPort() {
  DiscoveredPort port;
  port.target = "virtual:loopback";
  port.bus = "virtual";
  port.friendlyName = "Virtual loop-back port";
  // The identity equals the target, and ttyName stays empty.
  port.identity = port.target;
  return port;
}

// What one walk of <sysfs>/class/tty found: the legacy ports on their fixed numbers, and the
// adapters, not numbered yet.
struct FoundPorts {
  std::vector<DiscoveredPort> legacy;
  std::vector<DiscoveredPort> adapters;
};

FoundPorts WalkTtys(const DiscoverySources& sources) {
  FoundPorts found;
  WalkContext context{sources, {}, {}, {}};
  const std::string realRoot = RealPath(sources.sysfsRoot);
  const std::string classDirectory = sources.sysfsRoot + "/class/tty";
  // A sysfs root that cannot be resolved leaves directory null, so the walk returns empty lists.
  const Directory directory(realRoot.empty() ? nullptr : ::opendir(classDirectory.c_str()));
  if (!directory) return found;
  // Dropping a root of "/" avoids producing "//devices/".
  context.devicesRoot = (realRoot == "/" ? std::string() : realRoot) + "/devices/";
  context.aliases = ReadAliases(sources.byIdDir);
  context.consoles = ReadConsoles(sources.procRoot);
  const std::string virtualRoot = context.devicesRoot + "virtual/";
  while (const dirent* item = ::readdir(directory.get())) {
    const std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string entry = classDirectory + "/" + name;
    // Virtual consoles, ptys and the like live under devices/virtual, which the class link shows;
    // testing that first spares a failing lookup of their (missing) device link.
    if (ReadLink(entry).find("/devices/virtual/") != std::string::npos) continue;
    // A tty without a device link is skipped.
    if (ReadLink(entry + "/device").empty()) continue;
    const std::string device = RealPath(entry + "/device");
    // The device must resolve inside the devices root and not under its virtual subtree.
    if (!device.starts_with(context.devicesRoot) || device.starts_with(virtualRoot)) continue;
    const auto type = ReadAttribute(entry + "/type");
    // Only a type that reads 0 skips the port; a missing or unparsable type compares unequal to 0
    // and the port is kept.
    if (type && ParseNumber<unsigned>(*type) == 0u) continue;
    // A missing console attribute compares unequal to "Y".
    if (ReadAttribute(entry + "/console") == "Y" || context.consoles.contains(name)) continue;
    // A ttyS port counts as legacy only when its `type` attribute exists; otherwise it is numbered
    // like an adapter.
    const unsigned legacyNumber = type ? LegacyNumber(name).value_or(0) : 0;  // 0: not a legacy port
    DiscoveredPort port = Describe(context, entry, name, device, legacyNumber != 0);
    if (legacyNumber == 0) {
      found.adapters.push_back(std::move(port));
    } else if (legacyNumber <= kLastPort) {
      port.number = legacyNumber;
      port.legacy = true;
      found.legacy.push_back(std::move(port));
    }
  }
  return found;
}

// Numbers the adapters after the legacy ports (see DiscoverPorts), adds the loop-back port and
// sorts the lot by number.
std::vector<DiscoveredPort> NumberPorts(FoundPorts found, const RememberedNumbers* remembered) {
  std::vector<DiscoveredPort>& adapters = found.adapters;
  // Sorting by identity, then tty name, makes the numbering independent of readdir's order.
  std::sort(adapters.begin(), adapters.end(), [](const DiscoveredPort& a, const DiscoveredPort& b) {
    return std::tie(a.identity, a.ttyName) < std::tie(b.identity, b.ttyName);
  });
  std::vector<bool> taken(kLastPort + 1, false);  // held by a port present now, or kept for one
  unsigned next = 1;
  for (const DiscoveredPort& port : found.legacy) {
    taken[port.number] = true;
    // The next number starts past the highest legacy number: ttyS0 and ttyS3 leave next at 5.
    next = std::max(next, port.number + 1);
  }
  std::vector<DiscoveredPort> ports = std::move(found.legacy);
  std::vector<DiscoveredPort*> unnumbered;
  for (DiscoveredPort& port : adapters) {
    // An adapter seen before keeps its number unless a ttyS port holds it now.
    const unsigned known = Remembered(remembered, port.identity);
    // A remembered number already held by a legacy port, or by an earlier adapter, is not reused;
    // that adapter joins the unnumbered ones.
    if (known != 0 && !taken[known]) {
      port.number = known;
      taken[port.number] = true;
    } else {
      unnumbered.push_back(&port);
    }
  }
  // This runs after the reclaim loop, because marking the remembered numbers first would block
  // adapters from reclaiming their own. Once marked, new adapters skip the numbers of unplugged
  // ones.
  if (remembered != nullptr) {
    for (const auto& [identity, number] : *remembered) {
      if (number >= 1 && number <= kLastPort) taken[number] = true;
    }
  }
  for (DiscoveredPort* port : unnumbered) {
    while (next <= kLastPort && taken[next]) ++next;
    // Once COM255 is used, the remaining adapters keep number 0 and are left out below.
    if (next > kLastPort) break;
    taken[next] = true;
    port->number = next++;
  }
  for (DiscoveredPort& port : adapters) {
    if (port.number != 0) ports.push_back(std::move(port));
  }
  // The loop-back port takes the lowest free number from 1, which may fall below the legacy ports;
  // when all 255 are taken there is none.
  if (const auto free = std::find(taken.begin() + 1, taken.end(), false); free != taken.end()) {
    DiscoveredPort loopback = LoopbackPort();
    loopback.number = static_cast<unsigned>(free - taken.begin());
    ports.push_back(std::move(loopback));
  }
  // Names are set only once every number is final; the last sort puts remembered, new and
  // loop-back numbers in order.
  for (DiscoveredPort& port : ports) port.portName = "COM" + std::to_string(port.number);
  std::sort(ports.begin(), ports.end(),
            [](const DiscoveredPort& a, const DiscoveredPort& b) { return a.number < b.number; });
  return ports;
}

}  // namespace

// Each call walks sysfs afresh; nothing is cached between calls.
std::vector<DiscoveredPort> DiscoverPorts(const DiscoverySources& sources, const RememberedNumbers* remembered) {
  return NumberPorts(WalkTtys(sources), remembered);
}

}  // namespace serial::platform
