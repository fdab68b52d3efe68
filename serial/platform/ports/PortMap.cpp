/*
 * Maps device names of the form \\.\NAME to port targets: absolute paths, virtual devices, or RFC
 * 2217 and TCP converters. PortMap::Load takes COM<n> entries from an environment variable when it
 * is set, else from a ports file in the user's config folder. When neither gives a clean map, it
 * reports any fault and falls back to port discovery with remembered numbers. Resolve accepts a
 * direct path, converter or virtual name before looking up a COM name. Current, Reload and Refresh
 * keep one immutable map per process, swapped whole under a mutex.
 */
#include "serial/platform/ports/PortMap.h"

#include "serial/platform/LastError.h"
#include "serial/platform/detail/ConfigFolder.h"
#include "serial/platform/detail/ErrorText.h"
#include "serial/platform/detail/FileContent.h"
#include "serial/platform/ports/detail/RememberedPorts.h"
#include "serial/platform/registry/Names.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace serial::platform {

namespace {

constexpr std::size_t kMaxNameUnits = 32767;
constexpr std::size_t kMapFileLimit = 64 * 1024;
constexpr std::size_t kMaxPairName = 64;
constexpr std::size_t kShownLimit = 80;
constexpr unsigned kLastPort = 255;
constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
constexpr std::string_view kVirtualPrefix = "virtual:";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kTcpScheme = "tcp://";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A piece of the user's text for a report: short, with control characters masked.
std::string Shown(std::string_view text) {
  std::string shown = "'";
  // Example: a 100-byte text shows its first 80 bytes followed by "...", with control bytes and
  // DEL turned into '?'.
  for (const char c : text.substr(0, kShownLimit)) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return shown + (text.size() > kShownLimit ? "...'" : "'");
}

// False on an unpaired surrogate.
bool ToUtf8(std::u16string_view text, std::string& utf8) {
  utf8.clear();
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // The high and low halves combine into one code point: D83D, DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    // One to four bytes, by range: below 0x80, 0x800 and 0x10000, then the rest.
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (code >> 18));
      utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return true;
}

// An absolute path with empty and "." components collapsed. A ".." is refused rather than
// resolved: lexically it could climb through a symbolic link to somewhere else.
DWORD NormalisePath(std::string_view path, std::string& normal) {
  if (path.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
  normal.clear();
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty and "." components drop out: "//dev/./ttyS0/" becomes "/dev/ttyS0".
    if (component.empty() || component == ".") continue;
    if (component == "..") return ERROR_INVALID_NAME;
    normal += '/';
    normal += component;
  }
  if (normal.empty()) normal = "/";
  // The path must fit PATH_MAX together with its terminator, hence the strict comparison.
  return normal.size() < PATH_MAX ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

bool IsVirtualDevice(std::string_view name) {
  if (name == "loopback") return true;
  if (!name.starts_with("pair/")) return false;
  name.remove_prefix(5);
  const auto slash = name.find('/');
  // The pair name must be 1 to 64 characters and followed by a slash. "pair/lab-1/a" passes, while
  // "pair//a" and "pair/x" fail.
  if (slash == 0 || slash == std::string_view::npos || slash > kMaxPairName) return false;
  for (const char c : name.substr(0, slash)) {
    const bool allowed =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  const auto end = name.substr(slash + 1);
  return end == "a" || end == "b";
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// n of "COM<n>" in any letter case, 1 to 255 without leading zeros; 0 for any other text.
unsigned ComNumber(std::string_view name) {
  // "COM" plus 1 to 3 digits. The size test also makes digits[0] safe to read. Examples: "com7"
  // gives 7, while "COM07" and "COM256" give 0.
  if (name.size() < 4 || name.size() > 6) return 0;
  if (AsciiLower(name[0]) != 'c' || AsciiLower(name[1]) != 'o' || AsciiLower(name[2]) != 'm') return 0;
  const auto digits = name.substr(3);
  if (digits[0] == '0') return 0;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number <= kLastPort ? number : 0;
}

bool StartsWithScheme(std::string_view text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (AsciiLower(text[i]) != scheme[i]) return false;
  }
  return true;
}

// A converter's target, rfc2217:// or tcp://; nullopt when the text names none. `valid` tells
// whether what follows the scheme is an address.
std::optional<PortTarget> NetworkTarget(std::string_view text, bool& valid) {
  for (const auto& [scheme, kind] :
       {std::pair{kRfc2217Scheme, PortTarget::Kind::Rfc2217}, std::pair{kTcpScheme, PortTarget::Kind::Tcp}}) {
    if (!StartsWithScheme(text, scheme)) continue;
    const auto address = ParseNetworkAddress(text.substr(scheme.size()));
    valid = address.has_value();
    // The stored name is the address as Text() writes it. An invalid address still returns a
    // target, with an empty name and valid set to false, so callers can tell "not a network name"
    // from "bad address".
    return PortTarget{kind, address ? address->Text() : std::string()};
  }
  return std::nullopt;
}

bool ParseTarget(std::string_view text, PortTarget& target, std::string& why) {
  bool valid = false;
  if (auto network = NetworkTarget(text, valid)) {
    if (!valid) {
      why = Shown(text) + " is not a converter's address (HOST:PORT, PORT 1 to 65535, an IPv6 address in brackets)";
      return false;
    }
    target = std::move(*network);
    return true;
  }
  // Unlike the network schemes, the virtual: prefix is matched case-sensitively.
  if (text.starts_with(kVirtualPrefix)) {
    const auto device = text.substr(kVirtualPrefix.size());
    if (!IsVirtualDevice(device)) {
      why = Shown(text) + " is not a virtual device (virtual:loopback, virtual:pair/NAME/a or /b)";
      return false;
    }
    target = {PortTarget::Kind::Virtual, std::string(device)};
    return true;
  }
  if (text.starts_with('/')) {
    PortTarget path;
    if (NormalisePath(text, path.name) != ERROR_SUCCESS) {
      why = Shown(text) + " is not a usable path (it holds '..' or a NUL, or is too long)";
      return false;
    }
    target = std::move(path);
    return true;
  }
  why = text.empty()
            ? std::string("the target is missing")
            : Shown(text) +
                  " is neither an absolute path, a virtual: device nor a converter's rfc2217:// or tcp:// address";
  return false;
}

bool AddEntry(std::string_view entry, std::map<unsigned, PortTarget>& entries, std::string& why) {
  // The first '=' splits the entry, so a target may itself contain '='.
  const auto equals = entry.find('=');
  if (equals == std::string_view::npos) {
    why = Shown(entry) + " is not of the form COM<n> = target";
    return false;
  }
  const auto name = Trim(entry.substr(0, equals));
  const unsigned number = ComNumber(name);
  if (number == 0) {
    why = Shown(name) + " is not a port name (COM1 to COM255)";
    return false;
  }
  PortTarget target;
  if (!ParseTarget(Trim(entry.substr(equals + 1)), target, why)) return false;
  // "COM3" and "com3" give the same number, so the second one is refused as a duplicate.
  if (!entries.emplace(number, std::move(target)).second) {
    why = "COM" + std::to_string(number) + " is mapped twice";
    return false;
  }
  return true;
}

bool ParseEnvironment(std::string_view text, std::map<unsigned, PortTarget>& entries, std::string& fault) {
  // Entries are separated by ';', and empty entries are skipped but still counted. In
  // "COM1=/a;;COM1=/b", the fault names entry 3.
  for (unsigned number = 1;; ++number) {
    const auto end = text.find(';');
    const auto entry = Trim(text.substr(0, end));
    std::string why;
    if (!entry.empty() && !AddEntry(entry, entries, why)) {
      fault = "VANTIRO_PORTS entry " + std::to_string(number) + ": " + why;
      return false;
    }
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

// Absent means no file and nothing to report; Faulty means fault holds a message.
enum class FileMap : std::uint8_t { Absent, Parsed, Faulty };

FileMap ReadMapFile(const std::string& path, std::map<unsigned, PortTarget>& entries, std::string& fault) {
  if (path.empty()) return FileMap::Absent;
  std::string content;
  if (!ReadFileContent(path, content, kMapFileLimit)) {
    const DWORD error = GetLastError();
    // A missing file or folder is not a fault; discovery is then used silently.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileMap::Absent;
    fault = path + ": " +
            (error == ERROR_ACCESS_DENIED         ? std::string("not a regular file, or access is denied")
             : error == ERROR_INSUFFICIENT_BUFFER ? std::string("larger than 64 KiB")
                                                  : registry::ToUtf8(SystemErrorText(error)));
    return FileMap::Faulty;
  }
  std::string_view text = content;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Blank and '#' lines are counted too, so reported line numbers match the file. Trim also
  // removes the '\r' of CRLF line ends.
  for (unsigned number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    const auto line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::string why;
    if (!line.empty() && !line.starts_with('#') && !AddEntry(line, entries, why)) {
      fault = path + " line " + std::to_string(number) + ": " + why;
      return FileMap::Faulty;
    }
  }
  return FileMap::Parsed;
}

void ReportFault(const PortMapSources& sources, const std::string& fault) {
  const std::string message = "vantiro: " + fault + "; using the serial ports found on this system";
  if (sources.reportFault) {
    sources.reportFault(message);
    return;
  }
  // With no callback, the message goes to stderr once per process; exchange makes concurrent
  // callers print it only once.
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) std::fprintf(stderr, "%s\n", message.c_str());
}

struct ProcessMap {
  std::mutex mutex;
  // The map is never changed after it is published. Readers keep their shared_ptr while Reload
  // swaps in a new one.
  std::shared_ptr<const PortMap> map;
  // Kept so that Refresh can reload from the same sources.
  std::shared_ptr<const PortMapSources> sources;  // what map was loaded from
};

ProcessMap& TheProcessMap() {
  static ProcessMap processMap;
  return processMap;
}

}  // namespace

std::string PortTarget::Text() const {
  switch (kind) {
    case Kind::Virtual: return std::string(kVirtualPrefix) + name;
    case Kind::Rfc2217: return std::string(kRfc2217Scheme) + name;
    case Kind::Tcp: return std::string(kTcpScheme) + name;
    case Kind::Path: break;
  }
  return name;
}

std::string PortTarget::FriendlyName() const {
  switch (kind) {
    case Kind::Virtual: {
      if (name == "loopback") return "Virtual loop-back port";
      // "pair/<NAME>/<end>"
      const auto end = name.rfind('/');
      // Relies on IsVirtualDevice having accepted the name: "pair/lab/a" gives "Virtual port pair
      // lab, end a".
      return "Virtual port pair " + name.substr(5, end - 5) + ", end " + name.substr(end + 1);
    }
    case Kind::Rfc2217: return "Network serial port (RFC 2217) at " + name;
    case Kind::Tcp: return "Network serial port (TCP) at " + name;
    case Kind::Path: break;
  }
  return "Serial Port";
}

std::optional<NetworkAddress> PortTarget::Address() const {
  if (kind != Kind::Rfc2217 && kind != Kind::Tcp) return std::nullopt;
  return ParseNetworkAddress(name);
}

PortMapSources PortMapSources::FromEnvironment() {
  PortMapSources sources;
  // Only maps built from the environment remember discovered numbers; a default PortMapSources
  // does not.
  sources.rememberNumbers = true;
  if (const char* ports = std::getenv("VANTIRO_PORTS")) sources.environment = ports;
  const std::string folder = UserConfigFolder();
  if (!folder.empty()) sources.mapFile = folder + "/ports";
  return sources;
}

PortMap PortMap::Load(const PortMapSources& sources) {
  PortMap map;
  std::string fault;
  // A set, non-empty variable takes precedence, and the file is not read even when the variable is
  // faulty. An empty variable counts as unset.
  if (sources.environment && !sources.environment->empty()) {
    if (ParseEnvironment(*sources.environment, map.entries_, fault)) {
      map.from_ = Source::Environment;
      return map;
    }
  } else if (ReadMapFile(sources.mapFile, map.entries_, fault) == FileMap::Parsed) {
    map.from_ = Source::File;
    return map;
  }
  if (!fault.empty()) ReportFault(sources, fault);
  // A parse that failed part-way may have added entries; they are dropped so no half map is used.
  map.entries_.clear();
  map.from_ = Source::Discovery;
  std::optional<RememberedPorts> memory;
  if (sources.rememberNumbers) memory = RememberedPorts::Load();
  map.discovered_ = DiscoverPorts(sources.discovery, memory && memory->Usable() ? &memory->Numbers() : nullptr);
  if (memory) memory->Remember(map.discovered_);
  for (const DiscoveredPort& port : map.discovered_) {
    PortTarget target;
    std::string why;
    // A discovered target that fails to parse stays in discovered_ but gets no entry.
    if (ParseTarget(port.target, target, why)) map.entries_.emplace(port.number, std::move(target));
  }
  return map;
}

bool PortMap::Resolve(std::u16string_view deviceName, PortTarget& target) const {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return false;
  };
  // Length and NUL checks come before conversion; an unpaired surrogate also gives
  // ERROR_INVALID_NAME.
  if (deviceName.size() > kMaxNameUnits || deviceName.find(u'\0') != std::u16string_view::npos) {
    return fail(ERROR_INVALID_NAME);
  }
  std::string name;
  if (!ToUtf8(deviceName, name)) return fail(ERROR_INVALID_NAME);
  if (!deviceName.starts_with(kDevicePrefix)) return fail(ERROR_FILE_NOT_FOUND);
  // The prefix is ASCII, so it has the same length in the UTF-8 copy, and substr skips exactly it.
  const std::string_view port = std::string_view(name).substr(kDevicePrefix.size());

  // Order of tests: path, converter, virtual device, then COM name. For example, \\.\COM3 reaches
  // Find(3), and \\.\/dev/ttyUSB0 is taken as a path.
  if (port.starts_with('/')) {
    PortTarget path;
    // NormalisePath's own error code becomes the last error.
    if (const DWORD error = NormalisePath(port, path.name); error != ERROR_SUCCESS) return fail(error);
    target = std::move(path);
    return true;
  }
  bool valid = false;
  if (auto network = NetworkTarget(port, valid)) {
    if (!valid) return fail(ERROR_FILE_NOT_FOUND);
    target = std::move(*network);
    return true;
  }
  if (port.starts_with(kVirtualPrefix)) {
    const auto device = port.substr(kVirtualPrefix.size());
    if (!IsVirtualDevice(device)) return fail(ERROR_FILE_NOT_FOUND);
    target = {PortTarget::Kind::Virtual, std::string(device)};
    return true;
  }
  // ComNumber gives 0 for any other name, and no entry has number 0, so such names end as
  // ERROR_FILE_NOT_FOUND.
  const PortTarget* mapped = Find(ComNumber(port));
  if (mapped == nullptr) return fail(ERROR_FILE_NOT_FOUND);
  target = *mapped;
  return true;
}

const PortTarget* PortMap::Find(unsigned number) const {
  const auto entry = entries_.find(number);
  // The pointer stays valid only as long as this PortMap lives.
  return entry == entries_.end() ? nullptr : &entry->second;
}

std::shared_ptr<const PortMap> PortMap::Current() {
  ProcessMap& current = TheProcessMap();
  const std::lock_guard lock(current.mutex);
  // The first caller builds the map while holding the lock, so concurrent first callers share one
  // load.
  if (!current.map) {
    current.sources = std::make_shared<const PortMapSources>(PortMapSources::FromEnvironment());
    current.map = std::make_shared<const PortMap>(Load(*current.sources));
  }
  return current.map;
}

void PortMap::Reload() { Reload(PortMapSources::FromEnvironment()); }

void PortMap::Reload(const PortMapSources& sources) {
  auto kept = std::make_shared<const PortMapSources>(sources);
  // Loading, including discovery, runs outside the lock, so Current is not blocked meanwhile. The
  // last Reload to take the lock wins.
  auto fresh = std::make_shared<const PortMap>(Load(*kept));
  ProcessMap& current = TheProcessMap();
  const std::lock_guard lock(current.mutex);
  current.map = std::move(fresh);
  current.sources = std::move(kept);
}

void PortMap::Refresh() {
  std::shared_ptr<const PortMapSources> sources;
  {
    ProcessMap& current = TheProcessMap();
    const std::lock_guard lock(current.mutex);
    // Only the pointer is copied under the lock; the reload itself runs outside it.
    sources = current.sources;
  }
  if (sources) {
    Reload(*sources);
  } else {
    // When no map has been loaded yet, the map is built from the environment.
    Reload();
  }
}

bool ResolveDeviceName(std::u16string_view deviceName, PortTarget& target) {
  // The shared_ptr returned by Current keeps the map alive for the whole lookup, even if a Reload
  // replaces it meanwhile.
  return PortMap::Current()->Resolve(deviceName, target);
}

}  // namespace serial::platform
