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

#include <string>
#include <vector>

#include "serial/platform/ports/PortDiscovery.h"

namespace serial::platform {

struct DeviceRecord {
  unsigned number = 0;       // n of COM<n>
  std::string enumerator;    // USB, ACPI, PCI, ROOT
  std::string deviceId;      // VID_0403&PID_6001, PNP0501, VEN_8086&DEV_9c3d, PORTS
  std::string instance;
  std::string friendlyName;  // without " (COM<n>)"
  std::string service;       // the driver; empty when unknown
  std::string devicePath;    // the port's value name under SERIALCOMM; empty when not attached
  std::string identity;      // the adapter's identity when its number is remembered; else empty
};

// The record of a port discovery found (attached now).
DeviceRecord RecordOf(const DiscoveredPort& port);

// The ports of the process's port map as recorded now, by COM number. When the map comes from
// discovery, discovery is read again (so adapters plugged in or out since show) and the
// adapters remembered but not attached are added; a map from VANTIRO_PORTS or the map file
// gives its entries under ROOT.
std::vector<DeviceRecord> CurrentDeviceRecords();

}  // namespace serial::platform
