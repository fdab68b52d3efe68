#pragma once
// How the serial ports of this machine are recorded in the registry's view of devices
// (HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance>), laid
// out as Windows records them:
//   USB adapters    USB\VID_vvvv&PID_pppp[&MI_nn]\<serial number, or the USB location>
//   PnP/ACPI UARTs  ACPI\<PnP id, e.g. PNP0501>\<device name>
//   PCI cards       PCI\VEN_vvvv&DEV_dddd\<PCI address>
//   the rest        ROOT\PORTS\<COM number as 4 digits>: other buses, virtual ports, and the
//                   ports a map names by path
// Names are made fit for keys: a backslash becomes '_', and at most 255 characters are kept.

#include "serial/platform/ports/PortDiscovery.h"
#include "serial/platform/registry/DeviceRecord.h"

namespace serial::platform {

// The record of a port discovery found (attached now).
DeviceRecord RecordOf(const DiscoveredPort& port);

}  // namespace serial::platform
