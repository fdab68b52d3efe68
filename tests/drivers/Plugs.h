#pragma once
// Unplugging and plugging back the two adapters that can go: the FTDI usb-serial through the
// host (QMP device_del/device_add, with the line quiet around it) and the cdc_acm gadget by
// unloading g_serial in the guest (it blocks while ttyGS0 is open: close that first).

#include <cstdlib>
#include <string>

#include "tests/drivers/Drivers.h"

namespace drivers {

class Adapter {
 public:
  explicit Adapter(std::string driver) : driver_(std::move(driver)) {}
  const std::string& Driver() const { return driver_; }

  // Removes the device holding `tty`; true once its node is gone.
  bool Unplug(const std::string& tty) {
    if (driver_ == "ftdi_sio")
      AskHost("unplug ftdi");
    else if (std::system("rmmod g_serial") != 0)
      return false;
    plugged_ = false;
    return WaitForPath(tty, false, 15s);
  }

  // Plugs it back; its tty (a new name while the old descriptor is held), or "" on time-out.
  std::string Plug() {
    if (driver_ == "ftdi_sio")
      AskHost("plug ftdi");
    else if (std::system("modprobe g_serial") != 0)
      return "";
    plugged_ = true;
    if (driver_ == "cdc_acm" && !WaitForPath(kGadget, true, 10s)) return "";
    // The old tty left sysfs with the device, held or not: any tty of the driver is the new one.
    return WaitForTty(driver_, 20s);
  }

  // Puts back what a failed test left unplugged, so the tests after it find the device.
  ~Adapter() {
    if (!plugged_) Plug();
  }

 private:
  std::string driver_;
  bool plugged_ = true;
};

}  // namespace drivers
