#pragma once
// What the device views are built from: one record per serial port. Declared here so that the
// registry includes nothing of the port naming; the port naming defines CurrentDeviceRecords
// (ports/detail/DeviceRecords.h says how each bus's ports are laid out).

#include <string>
#include <vector>

namespace serial::platform {

struct DeviceRecord {
  unsigned number = 0;     // n of COM<n>
  std::string enumerator;  // USB, ACPI, PCI, ROOT
  std::string deviceId;    // VID_0403&PID_6001, PNP0501, VEN_8086&DEV_9c3d, PORTS
  std::string instance;
  std::string friendlyName;  // without " (COM<n>)"
  std::string service;       // the driver; empty when unknown
  std::string devicePath;    // the port's value name under SERIALCOMM; empty when not attached
  std::string identity;      // the adapter's identity when its number is remembered; else empty
};

// The ports of the process's port map as recorded now, by COM number. When the map comes from
// discovery, discovery is read again (so adapters plugged in or out since show) and the
// adapters remembered but not attached are added; a map from VANTIRO_PORTS or the map file
// gives its entries under ROOT, a path attached only while it names a device node (virtual
// ports and converters always).
std::vector<DeviceRecord> CurrentDeviceRecords();

}  // namespace serial::platform
