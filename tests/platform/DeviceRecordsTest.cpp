/*
 * Checks that RecordOf turns a discovered port into the enumerator, device id and instance of a
 * Windows device record, with one table row per bus or naming case, and that the record keeps the
 * port's number. Usb builds ports that differ only in serial, interface number and port index, and
 * OnBus builds ports that differ in bus, location and PnP id.
 */
#include "serial/platform/ports/detail/DeviceRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace serial::platform {
namespace {

// The number, driver, ids and location are fixed, so the expected paths below differ only in how
// serial, interface number and port index are used.
DiscoveredPort Usb(std::string serial, std::string interfaceNumber, std::string portIndex) {
  DiscoveredPort port;
  port.number = 7;
  port.bus = "usb";
  port.driver = "ftdi_sio";
  port.vendorId = 0x0403;
  port.productId = 0x6010;
  port.location = "1-2:1.1";
  port.serialNumber = std::move(serial);
  port.interfaceNumber = std::move(interfaceNumber);
  port.portIndex = std::move(portIndex);
  return port;
}

DiscoveredPort OnBus(const char* bus, const char* location, const char* pnpId = "") {
  DiscoveredPort port;
  port.number = 12;
  port.bus = bus;
  port.location = location;
  port.pnpId = pnpId;
  port.vendorId = 0x8086;
  port.productId = 0x9c3d;
  return port;
}

TEST(DeviceRecords, EachBusIsRecordedUnderItsEnumeratorAsWindowsRecordsIt) {
  struct Case {
    DiscoveredPort port;
    std::string path;  // enumerator\device id\instance
  };
  // The expected rows show the rules. A serial becomes the instance, and an empty serial falls
  // back to the location. An interface number adds "&MI_01" and takes the location as instance. A
  // port index other than "0" is appended as "&1". A backslash becomes "_". A 300-character serial
  // is cut to 255. Ports on "pnp" and "acpi" go under ACPI by PnP id, and "pci" ports use
  // uppercase VEN and DEV hex. Any other bus goes under ROOT\PORTS with the number padded to four
  // digits, so 12 gives "0012".
  const std::vector<Case> cases = {
      {Usb("A111", "", "0"), "USB\\VID_0403&PID_6010\\A111"},
      {Usb("", "", "0"), "USB\\VID_0403&PID_6010\\1-2:1.1"},
      // One interface of several is named by where it sits; a second port of it by its index.
      {Usb("A111", "01", "0"), "USB\\VID_0403&PID_6010&MI_01\\1-2:1.1"},
      {Usb("A111", "", "1"), "USB\\VID_0403&PID_6010\\A111&1"},
      {Usb("back\\slash", "", ""), "USB\\VID_0403&PID_6010\\back_slash"},
      {Usb(std::string(300, 's'), "", ""), "USB\\VID_0403&PID_6010\\" + std::string(255, 's')},
      {OnBus("pnp", "00:01", "PNP0501"), "ACPI\\PNP0501\\00:01"},
      {OnBus("acpi", "PNP0501:00", "PNP0501"), "ACPI\\PNP0501\\PNP0501:00"},
      {OnBus("pci", "0000:03:00.0"), "PCI\\VEN_8086&DEV_9C3D\\0000:03:00.0"},
      {OnBus("platform", "serial8250"), "ROOT\\PORTS\\0012"},
      {OnBus("virtual", ""), "ROOT\\PORTS\\0012"},
  };
  for (const Case& test : cases) {
    const DeviceRecord record = RecordOf(test.port);
    // Joining the three parts with backslashes lets one string comparison check all of them
    // against the row.
    EXPECT_EQ(record.enumerator + "\\" + record.deviceId + "\\" + record.instance, test.path);
    EXPECT_EQ(record.number, test.port.number);
  }
}

}  // namespace
}  // namespace serial::platform
