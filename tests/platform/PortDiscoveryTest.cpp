#include "serial/platform/ports/PortDiscovery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace serial::platform {
namespace {

const std::string kFixtures = VANTIRO_FIXTURES;

// Every root inside one fixture tree, so no test reads the machine's own sysfs, udev or /dev.
DiscoverySources FixtureSources(const std::string& tree) {
  const std::string root = kFixtures + "/sysfs-" + tree;
  return {root + "/sys", root + "/proc", root + "/run/udev/data", root + "/dev/serial/by-id", root + "/dev"};
}

// A target as discovery names it inside the mixed fixture tree.
std::string Node(const std::string& tty) { return kFixtures + "/sysfs-mixed/dev/" + tty; }

struct Expected {
  unsigned number;
  std::string target;
  const char* bus;
  const char* driver;
  const char* friendlyName;
  const char* identity;
  std::uint16_t vendorId;
  std::uint16_t productId;
};

void ExpectPorts(const std::vector<DiscoveredPort>& ports, const std::vector<Expected>& expected) {
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const DiscoveredPort& port = ports[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.target);
    EXPECT_EQ(port.number, want.number);
    EXPECT_EQ(port.portName, "COM" + std::to_string(want.number));
    EXPECT_EQ(port.target, want.target);
    EXPECT_EQ(port.bus, want.bus);
    EXPECT_EQ(port.driver, want.driver);
    EXPECT_EQ(port.friendlyName, want.friendlyName);
    EXPECT_EQ(port.identity, want.identity);
    EXPECT_EQ(port.vendorId, want.vendorId);
    EXPECT_EQ(port.productId, want.productId);
  }
}

constexpr const char* kUsbBus = "pci0000:00/0000:00:14.0/usb1/";

TEST(PortDiscoveryTest, FindsLegacyPortsThenAdaptersAndPutsTheLoopbackOnTheFirstFreeNumber) {
  // ttyS0 carries the console (console=Y), ttyS3 is a console listed only in <proc>/consoles,
  // ttyS2 has no UART (type 0), tty1 is virtual: all four are left out.
  const std::string usb = kUsbBus;
  ExpectPorts(
      DiscoverPorts(FixtureSources("mixed")),
      {
          {1, "virtual:loopback", "virtual", "", "Virtual loop-back port", "virtual:loopback", 0, 0},
          {2, Node("ttyS1"), "platform", "serial8250", "Communications Port", "platform/serial8250", 0, 0},
          // Named by udev (no USB strings); identity by topology (no serial number).
          {3, Node("ttyACM0"), "usb", "cdc_acm", "Uno R3", (usb + "1-2/1-2:1.0").c_str(), 0x2341, 0x0043},
          // No strings, no udev record: the generic name.
          {4, Node("ttyUSB1"), "usb", "cp210x", "USB Serial Port", (usb + "1-3/1-3:1.0-port0").c_str(), 0x10c4, 0xea60},
          {5, Node("ttyUSB0"), "usb", "ftdi_sio", "FT232R USB UART", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
           0x0403, 0x6001},
      });
}

TEST(PortDiscoveryTest, ReportsTheByIdAliasAndTheKernelName) {
  // The ACM device has no serial number, so its alias would be shared by a twin adapter: it is
  // shown but does not order the device (its identity above is its topology).
  const auto ports = DiscoverPorts(FixtureSources("mixed"));
  ASSERT_EQ(ports.size(), 5u);
  const std::string byId = kFixtures + "/sysfs-mixed/dev/serial/by-id/";
  std::vector<std::string> aliases;
  std::vector<std::string> ttys;
  for (const DiscoveredPort& port : ports) {
    aliases.push_back(port.byIdAlias);
    ttys.push_back(port.ttyName);
  }
  EXPECT_EQ(aliases, (std::vector<std::string>{"", "", byId + "usb-2341_0043-if00", "",
                                               byId + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}));
  EXPECT_EQ(ttys, (std::vector<std::string>{"", "ttyS1", "ttyACM0", "ttyUSB1", "ttyUSB0"}));
}

TEST(PortDiscoveryTest, AdaptersFollowTheHighestLegacyPort) {
  // Without the consoles list ttyS3 becomes COM4, and the adapters move up behind it.
  DiscoverySources sources = FixtureSources("mixed");
  sources.procRoot.clear();
  const auto ports = DiscoverPorts(sources);
  std::vector<std::string> names;
  for (const DiscoveredPort& port : ports) names.push_back(port.portName + " " + port.target);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1 virtual:loopback", "COM2 " + Node("ttyS1"), "COM4 " + Node("ttyS3"),
                                             "COM5 " + Node("ttyACM0"), "COM6 " + Node("ttyUSB1"),
                                             "COM7 " + Node("ttyUSB0")}));
}

TEST(PortDiscoveryTest, WithoutUdevTheIdentityIsComposedAsTheAliasWouldBeAndNamesFallBack) {
  DiscoverySources sources = FixtureSources("mixed");
  sources.byIdDir = kFixtures + "/missing";
  sources.udevDataRoot = kFixtures + "/missing";
  const auto ports = DiscoverPorts(sources);
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[2].target, Node("ttyACM0"));
  EXPECT_EQ(ports[2].friendlyName, "USB Serial Port");
  EXPECT_EQ(ports[4].target, Node("ttyUSB0"));
  EXPECT_EQ(ports[4].byIdAlias, "");
  EXPECT_EQ(ports[4].identity, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

TEST(PortDiscoveryTest, ReplugKeepsEveryAdapterOnItsNumber) {
  // The same two adapters, with their ttyUSB numbers swapped between the trees. The dual-port
  // chip has no by-id alias: its identity is composed from sysfs, and the port's interface
  // string joins the product in its name.
  for (const char* tree : {"swap-a", "swap-b"}) {
    SCOPED_TRACE(tree);
    const auto ports = DiscoverPorts(FixtureSources(tree));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].identity, "usb-FTDI_Dual_RS232_A111-if01-port0");
    EXPECT_EQ(ports[0].friendlyName, "Dual RS232 - Port B");
    EXPECT_EQ(ports[0].number, 1u);
    EXPECT_EQ(ports[1].identity, "usb-FTDI_FT232R_USB_UART_B222-if00-port0");
    EXPECT_EQ(ports[1].friendlyName, "FT232R USB UART");
    EXPECT_EQ(ports[1].number, 2u);
    EXPECT_EQ(ports[2].target, "virtual:loopback");
    EXPECT_EQ(ports[2].number, 3u);
  }
  EXPECT_EQ(DiscoverPorts(FixtureSources("swap-a"))[0].target, kFixtures + "/sysfs-swap-a/dev/ttyUSB1");
  EXPECT_EQ(DiscoverPorts(FixtureSources("swap-b"))[0].target, kFixtures + "/sysfs-swap-b/dev/ttyUSB0");
}

TEST(PortDiscoveryTest, AMissingTreeLeavesOnlyTheLoopbackPort) {
  const auto ports = DiscoverPorts(FixtureSources("does-not-exist"));
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].portName, "COM1");
  EXPECT_EQ(ports[0].target, "virtual:loopback");
}

}  // namespace
}  // namespace serial::platform
