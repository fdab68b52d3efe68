#pragma once
// Discovery of the serial ports that the system has present, from sysfs, the udev database and the
// stable aliases in /dev/serial/by-id. Only small regular files are read and symbolic links
// followed: no device node is ever opened, since opening a port may reconfigure one in use.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace serial::platform {

// Where discovery looks. The defaults are the running system's; tests point them at fixture trees.
struct DiscoverySources {
  std::string sysfsRoot = "/sys";
  std::string procRoot = "/proc";  // for <proc>/consoles; empty: not read
  std::string udevDataRoot = "/run/udev/data";
  std::string byIdDir = "/dev/serial/by-id";
  std::string devDir = "/dev";  // where the device nodes are named (never opened here)
};

// One port as a port list shows it. Texts are valid UTF-8.
struct DiscoveredPort {
  unsigned number = 0;          // n of COM<n>, 1 to 255
  std::string portName;         // "COM<n>"
  std::string target;           // what to open: "<devDir>/<tty>", or "virtual:loopback"
  std::string ttyName;          // the kernel's name (ttyS1, ttyUSB0...); empty for the virtual port
  std::string bus;              // usb, pnp, pci, platform, amba, bluetooth, ...; "virtual"
  std::string driver;           // ftdi_sio, cp210x, cdc_acm, serial8250, ...; empty when unknown
  std::string friendlyName;     // never empty; without the "(COM<n>)" suffix
  std::string byIdAlias;        // full path of the /dev/serial/by-id alias; empty when none
  std::string identity;         // the key that orders adapters; the same after a replug
  std::uint16_t vendorId = 0;   // USB and PCI, else 0
  std::uint16_t productId = 0;  // USB and PCI (the device id), else 0
  bool legacy = false;          // a ttyS<n> port, whose number is fixed
  // Where the device sits, for its record in the registry's view of devices:
  std::string location;         // name of the bus device (USB interface "1-3:1.0", "00:01", "0000:03:00.0")
  std::string serialNumber;     // USB serial number; empty when the device has none
  std::string interfaceNumber;  // USB interface ("00"), when the device has several; else empty
  std::string portIndex;        // the port within its USB interface ("0"); empty for others
  std::string pnpId;            // PnP and ACPI devices: the id ("PNP0501"); else empty
};

// What discovery was told to keep: adapter identity -> COM number given before.
using RememberedNumbers = std::map<std::string, unsigned>;

// One walk of <sysfs>/class/tty. Left out: ttys without a device link or under devices/virtual,
// ports whose `type` reads 0 (no UART behind them) and the console (`console` reads Y, or listed
// in <proc>/consoles). ttyS<n> with a non-zero `type` is COM<n+1>; every other port (ttyUSB,
// ttyACM, ttyAMA, ...) takes the numbers after the highest of those, in order of identity, then
// kernel name: the by-id alias's name for a USB device with a serial number (or the same name
// composed from sysfs when udev made none), else the device's path under <sysfs>/devices.
// Then the virtual loop-back port on the first free number. Ports past COM255 are dropped.
// Sorted by number; a missing or unreadable tree gives just the loop-back port.
//
// With remembered numbers, an adapter seen before takes its number again unless a ttyS port
// holds it now; the other adapters take, in the order above, the first numbers after the
// highest ttyS port that no adapter holds or has been given before, and the loop-back port the
// first such number from 1: so an unplugged adapter's number stays free for it.
std::vector<DiscoveredPort> DiscoverPorts(const DiscoverySources& sources = {},
                                          const RememberedNumbers* remembered = nullptr);

}  // namespace serial::platform
