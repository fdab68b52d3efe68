#pragma once
// The four drivers of the emulated machine and the far end of each: the host echoes ttyS1 (8250)
// through its pty; pci-serial (8250_pci, ttyS4) and the FTDI usb-serial (ftdi_sio) are joined
// to each other through a socket, so each is the other's far end; the gadget's ttyGS0 is the far
// end of ttyACM0 (cdc_acm). ttyS2 (8250) is joined to the host's telnet socket, which never
// answers. USB ttys are looked up each time: a re-plug renames them.

#include <string>
#include <vector>

#include "tests/drivers/GuestTty.h"

namespace drivers {

struct DriverLine {
  std::string driver;
  std::string device;
  std::string farEnd;  // empty: the host's pty echoes
};

inline const std::string kUart = "/dev/ttyS1";
inline const std::string kSilentUart = "/dev/ttyS2";
inline const std::string kPciUart = "/dev/ttyS4";
inline const std::string kGadget = "/dev/ttyGS0";

inline DriverLine LineOf(const std::string& driver) {
  if (driver == "8250") return {driver, kUart, ""};
  if (driver == "8250_pci") return {driver, kPciUart, TtyOfDriver("ftdi_sio")};
  if (driver == "ftdi_sio") return {driver, TtyOfDriver("ftdi_sio"), kPciUart};
  return {driver, TtyOfDriver("cdc_acm"), kGadget};
}

inline const std::vector<std::string> kDrivers = {"8250", "8250_pci", "ftdi_sio", "cdc_acm"};

}  // namespace drivers
