#pragma once
// The port map: what a device name given to CreateFileW means on this machine.
//
// A device name is "\\.\" followed by a port name:
//   COM<n>         n from 1 to 255 without leading zeros, "COM" in any letter case: looked up in
//                  the map;
//   /<path>        that absolute path (a tty, a pty, a by-id alias...), normalised: repeated '/'
//                  and "." components collapse, ".." is refused;
//   virtual:<dev>  an in-process virtual device: "loopback", or "pair/<NAME>/a" and
//                  "pair/<NAME>/b", NAME being 1 to 64 letters, digits, '_' or '-';
//   rfc2217://HOST:PORT, tcp://HOST:PORT
//                  a network-to-serial converter that speaks the com-port option (line settings
//                  and modem lines over Telnet), or one that passes raw bytes; the scheme in any
//                  letter case, HOST:PORT as NetworkAddress.h takes it (an IPv6 address in
//                  brackets). The host is resolved only when the port is opened.
// A name that resolves to nothing fails with one of two last errors:
//   ERROR_INVALID_NAME (123)   the name is not valid UTF-16, holds a NUL, is longer than 32767
//                              units, or is a path with a ".." component or of PATH_MAX bytes or more;
//   ERROR_FILE_NOT_FOUND (2)   anything else: no "\\.\" prefix, nothing after it, COM0, COM01,
//                              COM256, a COM number the map does not hold, a malformed virtual
//                              name, any other name.
// Names are data only: nothing is expanded, globbed or run.
//
// The map comes from the first of these sources that is present:
//   1. the environment variable VANTIRO_PORTS (unset or empty: absent), entries separated by ';':
//        VANTIRO_PORTS="COM1=virtual:loopback; COM2=/dev/ttyUSB0"
//   2. the map file $XDG_CONFIG_HOME/vantiro/ports, or ~/.config/vantiro/ports when
//      XDG_CONFIG_HOME is unset, empty or not absolute (absent when the file does not exist).
//      UTF-8 text, at most 64 KiB, one entry per line:
//        # The bench by the window
//        COM1 = virtual:loopback
//        COM3 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//        COM4 = virtual:pair/bench/a
//        COM5 = rfc2217://converter.lab:2217
//      A line whose first non-blank character is '#' is a comment; blank lines are skipped. A '#'
//      after an entry belongs to the target (paths may hold one).
//   3. discovery of the serial ports the system has (PortDiscovery.h), which also adds the virtual
//      loop-back port. Adapters keep the numbers first given to them, remembered in the user's
//      registry root (RememberedPorts.h).
// An entry is "COM<n> = target", blanks around the name and the target ignored; the target is an
// absolute path, a virtual: name or a converter's address, never another COM name. A present source with no entries is
// an empty map: no COM port resolves. A source that does not parse (an entry without '=', a bad
// name or target, a COM number given twice, a map file that cannot be read or is not a regular
// file) is not used at all: discovery is, and the first fault, with its entry or line number, is
// reported. Nothing is ever written.

#include "serial/platform/Types.h"
#include "serial/platform/ports/NetworkAddress.h"
#include "serial/platform/ports/PortDiscovery.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial::platform {

// What a device name opens.
struct PortTarget {
  enum class Kind : std::uint8_t { Path, Virtual, Rfc2217, Tcp };
  Kind kind = Kind::Path;
  // The normalised absolute path, the virtual device's name after "virtual:", or a converter's
  // HOST:PORT as NetworkAddress::Text writes it.
  std::string name;

  // As a map writes it: the path, "virtual:" + name, "rfc2217://" + name or "tcp://" + name.
  std::string Text() const;
  // What the system's record of ports shows for it: "Virtual loop-back port", "Virtual port
  // pair NAME, end a", "Network serial port (RFC 2217) at HOST:PORT", "Network serial port (TCP)
  // at HOST:PORT"; for a path "Serial Port", where discovery knows no better name.
  std::string FriendlyName() const;
  // The converter's address of a network target; nullopt for the other kinds.
  std::optional<NetworkAddress> Address() const;
  friend bool operator==(const PortTarget&, const PortTarget&) = default;
};

// Where a map is loaded from. Tests fill it by hand so they never depend on the machine.
struct PortMapSources {
  std::optional<std::string> environment;  // the text of VANTIRO_PORTS; nullopt or empty: absent
  std::string mapFile;                     // path of the map file; empty: none
  DiscoverySources discovery;
  // Whether discovery honours and records the adapters' remembered numbers. Tests that do not
  // set it get the numbering of discovery alone.
  bool rememberNumbers = false;
  // Receives the one-line report of a map that does not parse. Empty: written to stderr, at most
  // once per process.
  std::function<void(const std::string&)> reportFault;

  // The running process's sources: VANTIRO_PORTS, the map file under XDG_CONFIG_HOME or HOME,
  // and the system's discovery roots, with remembered numbers.
  static PortMapSources FromEnvironment();
};

class PortMap {
 public:
  enum class Source : std::uint8_t { Environment, File, Discovery };

  // Reads the sources in order (see above); never fails: at worst the map is what discovery found.
  static PortMap Load(const PortMapSources& sources);

  // Resolves a full device name ("\\.\COM1"). On failure returns false, sets the last error
  // (2 or 123, see above) and leaves target unchanged.
  bool Resolve(std::u16string_view deviceName, PortTarget& target) const;

  // The target of COM<number>; nullptr when the map does not hold it.
  const PortTarget* Find(unsigned number) const;
  // Every entry, by COM number.
  const std::map<unsigned, PortTarget>& Entries() const { return entries_; }
  Source From() const { return from_; }
  // The ports discovery found, with their names and buses; empty unless From() is Discovery.
  const std::vector<DiscoveredPort>& Discovered() const { return discovered_; }

  // The process's map, loaded from PortMapSources::FromEnvironment() on first use and kept.
  // Safe from any thread; the returned map stays valid while held, even across a reload.
  static std::shared_ptr<const PortMap> Current();
  // Replaces the process's map with a fresh load of the running process's sources.
  static void Reload();
  // Replaces the process's map with one loaded from the given sources.
  static void Reload(const PortMapSources& sources);
  // Loads the process's map again from the sources it was last loaded from, so discovery sees
  // the adapters plugged in or out since.
  static void Refresh();

 private:
  std::map<unsigned, PortTarget> entries_;
  Source from_ = Source::Discovery;
  std::vector<DiscoveredPort> discovered_;
};

// Resolves a full device name through the process's map (PortMap::Current()); as PortMap::Resolve.
bool ResolveDeviceName(std::u16string_view deviceName, PortTarget& target);

}  // namespace serial::platform
