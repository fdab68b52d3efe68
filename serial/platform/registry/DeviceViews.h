#pragma once
// The two views of the machine root, built as one tree rooted at the root. Internal to the
// registry.
//   SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance> (DeviceRecords.h), with
//     the REG_SZ values FriendlyName ("<name> (COM<n>)"), DeviceDesc ("<name>"), Class ("Ports"),
//     Service (the driver, when known), and the subkey "Device Parameters" with the REG_SZ value
//     PortName ("COM<n>"); adapters remembered but not attached are listed too.
//   HARDWARE\DEVICEMAP\SERIALCOMM: for each port attached now, by COM number, a REG_SZ value
//     named after the device path ("/dev/ttyUSB0", "virtual:loopback") holding "COM<n>"; the key
//     is missing when no port is.
// Nothing here opens a device.

#include <memory>
#include <string>

#include "serial/platform/registry/ViewTree.h"

namespace serial::platform::registry {

// From the devices present (viewStore empty), or from the keys at the views' paths in the store
// file viewStore. A fixture store that cannot be read gives empty views.
std::shared_ptr<const ViewNode> BuildDeviceViews(const std::string& viewStore);

}  // namespace serial::platform::registry
