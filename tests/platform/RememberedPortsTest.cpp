/*
 * Checks that COM numbers given to discovered serial ports stay with the same adapter across
 * discovery runs, using fixture trees laid out like sysfs, procfs, udev data and /dev. Each test
 * builds DiscoverySources from a fixture root. It then either calls DiscoverPorts with an
 * in-memory RememberedNumbers table or loads a PortMap with rememberNumbers set, and compares the
 * ports written as "COM<n> <tty or target>". The PortMap tests first create a TemporaryRegistry,
 * so what one load remembers shapes the next load in the same test, and the order of the Numbers
 * calls matters.
 */
#include "serial/platform/ports/detail/RememberedPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/platform/ports/PortMap.h"
#include "tests/platform/RegistryFixture.h"

namespace serial::platform {
namespace {

using testing_support::TemporaryRegistry;

const std::string kFixtures = VANTIRO_FIXTURES;

// Brace initialisation fills DiscoverySources in member order, so the five roots must stay in this
// sequence.
DiscoverySources Tree(const std::string& root) {
  return {root + "/sys", root + "/proc", root + "/run/udev/data", root + "/dev/serial/by-id", root + "/dev"};
}

// "COM<n> <tty or virtual>" for every port of a map loaded from the tree with remembered numbers.
std::vector<std::string> Numbers(const std::string& root, std::vector<std::string>* faults = nullptr) {
  PortMapSources sources;
  sources.discovery = Tree(root);
  sources.rememberNumbers = true;
  // Faults are collected only when the caller passes a vector; otherwise reportFault keeps its
  // default.
  if (faults != nullptr) sources.reportFault = [faults](const std::string& fault) { faults->push_back(fault); };
  std::vector<std::string> numbers;
  const PortMap map = PortMap::Load(sources);
  for (const DiscoveredPort& port : map.Discovered()) {
    // Virtual ports have no tty name, so their target, such as "virtual:loopback", is shown
    // instead.
    numbers.push_back(port.portName + " " + (port.ttyName.empty() ? port.target : port.ttyName));
  }
  return numbers;
}

TEST(RememberedPorts, DiscoveryHonoursRememberedNumbersAndKeepsThemFree) {
  // COM1 is missing from the expected list because it stays reserved for the absent adapter, and
  // ttyS1 keeps COM2 over the remembered device path.
  const RememberedNumbers remembered = {
      {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 9},
      {"an adapter not plugged in", 1},
      // ttyS1 holds COM2 now: the adapter takes a new number.
      {"pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0-port0", 2},
  };
  std::vector<std::string> numbers;
  for (const DiscoveredPort& port : DiscoverPorts(Tree(kFixtures + "/sysfs-mixed"), &remembered)) {
    numbers.push_back(port.portName + " " + (port.ttyName.empty() ? port.target : port.ttyName));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"COM2 ttyS1", "COM3 ttyACM0", "COM4 ttyUSB1", "COM5 virtual:loopback",
                                               "COM9 ttyUSB0"}));
}

TEST(RememberedPorts, TwoAdaptersKeepTheirNumbersAcrossUnplugAndReplug) {
  TemporaryRegistry registry;
  const std::vector<std::string> first = Numbers(kFixtures + "/sysfs-swap-a");
  EXPECT_EQ(first, (std::vector<std::string>{"COM1 ttyUSB1", "COM2 ttyUSB0", "COM3 virtual:loopback"}));

  // Both unplugged: the loop-back port does not take their numbers.
  const std::string empty = registry.File("empty");
  // copy_symlinks keeps the tree's symlinks as links, so removing the two tty class entries
  // unplugs only those adapters.
  std::filesystem::copy(kFixtures + "/sysfs-swap-a", empty,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::remove(empty + "/sys/class/tty/ttyUSB0");
  std::filesystem::remove(empty + "/sys/class/tty/ttyUSB1");
  // COM1 and COM2 remain held by the absent adapters, so the loop-back port keeps COM3.
  EXPECT_EQ(Numbers(empty), std::vector<std::string>{"COM3 virtual:loopback"});

  // Plugged in again the other way round: the kernel names swap, the COM numbers do not.
  EXPECT_EQ(Numbers(kFixtures + "/sysfs-swap-b"),
            (std::vector<std::string>{"COM1 ttyUSB0", "COM2 ttyUSB1", "COM3 virtual:loopback"}));

  // New adapters take the first numbers that no one holds or has held.
  EXPECT_EQ(Numbers(kFixtures + "/sysfs-mixed"), (std::vector<std::string>{"COM2 ttyS1", "COM3 ttyACM0", "COM4 ttyUSB1",
                                                                           "COM5 ttyUSB0", "COM6 virtual:loopback"}));
}

TEST(RememberedPorts, AStoreThatCannotBeWrittenGivesTheNumberingOfDiscoveryAlone) {
  TemporaryRegistry registry;
  std::ofstream(registry.UserStore()) << "not a database";
  ::testing::internal::CaptureStderr();
  // The second load on the same unreadable store checks how often the fault is reported.
  const std::vector<std::string> numbers = Numbers(kFixtures + "/sysfs-swap-b");
  Numbers(kFixtures + "/sysfs-swap-b");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(numbers, (std::vector<std::string>{"COM1 ttyUSB0", "COM2 ttyUSB1", "COM3 virtual:loopback"}));
  EXPECT_NE(reported.find("cannot be remembered"), std::string::npos) << reported;
  // find equal to rfind means the message appears exactly once across both loads.
  EXPECT_EQ(reported.find("cannot be remembered"), reported.rfind("cannot be remembered")) << reported;
}

}  // namespace
}  // namespace serial::platform
