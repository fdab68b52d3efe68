#pragma once
// The COM numbers given to adapters, remembered in the user's registry root so that an adapter
// keeps its number when it is unplugged and plugged in again, as Windows keeps it.
//
// Kept under HKEY_CURRENT_USER\Software\Vantiro\Serial Ports, one key per number ("COM5"), with
// the REG_SZ values Identity (discovery's identity of the adapter), Enumerator, DeviceId,
// Instance, FriendlyName and Service: enough to list the adapter while it is not attached.

#include <string>
#include <vector>

#include "serial/platform/ports/PortDiscovery.h"
#include "serial/platform/ports/detail/DeviceRecords.h"

namespace serial::platform {

class RememberedPorts {
 public:
  // Reads what the user's root remembers. A root that cannot be written (read-only, not a
  // store of ours, damaged) makes the memory unusable, which is reported once on stderr: then
  // ports are numbered as if nothing were remembered, and nothing is written.
  static RememberedPorts Load();

  bool Usable() const { return usable_; }
  const RememberedNumbers& Numbers() const { return numbers_; }

  // Remembers the numbers of the adapters among ports (not ttyS ports, not virtual ones);
  // writes only what changed.
  void Remember(const std::vector<DiscoveredPort>& ports);

  // The remembered adapters that are not among ports, as records without a device path.
  std::vector<DeviceRecord> Absent(const std::vector<DiscoveredPort>& ports) const;

 private:
  bool usable_ = false;
  RememberedNumbers numbers_;
  std::vector<DeviceRecord> records_;
};

}  // namespace serial::platform
