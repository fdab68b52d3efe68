#pragma once
// The four drivers of the emulated machine and the far end of each. The host echoes ttyS1 (8250)
// through its pty. Pairs of devices are joined, each the other's far end: ttyS3 (8250, ISA) with
// ttyS4 (8250_pci) through a socket, and the FTDI usb-serial (ftdi_sio) with ttyS5 (8250_pci)
// through the host, which relays between their sockets.
// The gadget's ttyGS0 is the far end of ttyACM0 (cdc_acm). ttyS2 (8250) is joined to the host's
// telnet socket, which never answers. USB ttys are looked up each time: a re-plug renames them.

#include <string>
#include <vector>

#include "tests/drivers/GuestTty.h"

namespace drivers {

struct DriverLine {
  std::string driver;
  std::string device;
  std::string farEnd;  // empty: the host's pty echoes
};

// The machine's UARTs, found as scripts/drivers makes them: the ISA 16550s at the I/O ports of
// QEMU's isa-serial indexes 1 to 3, the two pci-serial cards in PCI order.
inline const std::string kHostUart = IsaUartAt(0x2F8);
inline const std::string kSilentUart = IsaUartAt(0x3E8);
inline const std::string kIsaUart = IsaUartAt(0x2E8);
inline const std::string kPciUart = PciUart(0);
inline const std::string kUsbPeerUart = PciUart(1);
inline const std::string kGadget = "/dev/ttyGS0";

// The line vantiro-check runs on for each driver: the 8250 is the one the host's pty echoes.
inline DriverLine LineOf(const std::string& driver) {
  if (driver == "8250") return {driver, kHostUart, ""};
  if (driver == "8250_pci") return {driver, kPciUart, kIsaUart};
  if (driver == "ftdi_sio") return {driver, TtyOfDriver("ftdi_sio"), kUsbPeerUart};
  return {driver, TtyOfDriver("cdc_acm"), kGadget};
}

// The line with a far end the test drives itself, as the engine's contract tests need.
inline DriverLine HeldLineOf(const std::string& driver) {
  return driver == "8250" ? DriverLine{driver, kIsaUart, kPciUart} : LineOf(driver);
}

inline const std::vector<std::string> kDrivers = {"8250", "8250_pci", "ftdi_sio", "cdc_acm"};

}  // namespace drivers
