/*
 * Tests CollectRegisteredPorts on a temporary registry. Walk writes a fixture store below SYSTEM,
 * CurrentControlSet, Enum, makes the registry read that file, collects the list and returns its
 * lines. Each line holds a port name, a friendly name and a bus. The cases fix which recorded
 * ports become lines and in what order, show how a value of the wrong type ends the walk, and
 * check that the process port map's ports appear too.
 */
#include "app/ports/RegisteredPorts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/framework/Registry.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/platform/RegistryFixture.h"

namespace app {
namespace {

using serial::String;
using serial::platform::testing_support::FixtureStore;
using serial::platform::testing_support::TemporaryRegistry;

const std::vector<std::u16string> kEnum = {u"SYSTEM", u"CurrentControlSet", u"Enum"};

std::vector<String> Walk(const std::function<void(FixtureStore&)>& build) {
  TemporaryRegistry registry;
  FixtureStore fixture(registry.File("views.db"));
  // The Enum key is created before build runs, so even the case that adds nothing has it.
  fixture.Key(kEnum);
  build(fixture);
  // The views are switched to the file only after build has finished writing it.
  registry.UseViews(registry.File("views.db"));
  const auto list = CollectRegisteredPorts();
  std::vector<String> lines;
  for (int i = 0; i < list->Count(); ++i) lines.push_back(list->Strings(i));
  return lines;
}

// Below roots a path under Enum. For example, HID, VID_1&PID_2, 0, Device Parameters becomes
// SYSTEM, CurrentControlSet, Enum, HID, VID_1&PID_2, 0, Device Parameters.
std::vector<std::u16string> Below(std::vector<std::u16string> path) {
  path.insert(path.begin(), kEnum.begin(), kEnum.end());
  return path;
}

TEST(CollectRegisteredPorts, EveryRecordedPortIsOneLineAndOthersAreLeftOut) {
  struct Case {
    const char* what;
    std::function<void(FixtureStore&)> build;
    std::vector<String> lines;
  };
  const std::vector<Case> cases = {
      {"no ports", [](FixtureStore&) {}, {}},
      {"two buses, sorted as text",
       [](FixtureStore& f) {
         // Port takes the bus, device, instance, FriendlyName and PortName. Lines sort as text, so
         // COM10 falls between COM1 and COM2.
         f.Port(u"USB", u"VID_0403&PID_6001", u"A50285BI", u"USB Serial Port (COM10)", u"COM10")
             .Port(u"ACPI", u"PNP0501", u"1", u"Communications Port (COM1)", u"COM1")
             .Port(u"USB", u"VID_10C4&PID_EA60", u"0001", u"CP2102 (COM2)", u"COM2");
       },
       {u"COM1  |  Communications Port (COM1)   |   ACPI", u"COM10  |  USB Serial Port (COM10)   |   USB",
        u"COM2  |  CP2102 (COM2)   |   USB"}},
      {"a parallel port, lower case and empty names",
       [](FixtureStore& f) {
         // LPT1, the lower-case com4 and the empty name all give no line.
         f.Port(u"ACPI", u"PNP0400", u"0", u"Printer Port (LPT1)", u"LPT1")
             .Port(u"USB", u"VID_1", u"1", u"Lower", u"com4")
             .Port(u"USB", u"VID_2", u"2", u"Empty", u"");
       },
       {}},
      {"no FriendlyName",
       [](FixtureStore& f) { f.Port(u"ROOT", u"PORTS", u"0000", std::nullopt, u"COM3"); },
       {u"COM3  |     |   ROOT"}},
      {"one adapter recorded twice",
       [](FixtureStore& f) {
         // Two instances with the same names are not merged; each gives its own line.
         f.Port(u"USB", u"VID_0403&PID_6001", u"A", u"Adapter (COM5)", u"COM5")
             .Port(u"USB", u"VID_0403&PID_6001", u"B", u"Adapter (COM5)", u"COM5");
       },
       {u"COM5  |  Adapter (COM5)   |   USB", u"COM5  |  Adapter (COM5)   |   USB"}},
      {"Device Parameters without PortName, or no Device Parameters",
       [](FixtureStore& f) {
         f.Port(u"HID", u"VID_1&PID_2", u"0", u"Mouse", std::nullopt)
             .Key(Below({u"HID", u"VID_1&PID_2", u"0", u"Device Parameters"}));
         f.Port(u"USB", u"VID_3", u"0", u"Hub", std::nullopt);
       },
       {}},
      {"a PortName deeper or elsewhere",
       [](FixtureStore& f) {
         // A PortName counts only directly in the Device Parameters key of a bus, device and
         // instance. Here it sits one level deeper, on the instance key itself, in a sibling key,
         // or under a Device Parameters right below the bus, so none is listed.
         f.Text(Below({u"USB", u"VID_4", u"0", u"Child", u"Device Parameters"}), u"PortName", u"COM6")
             .Text(Below({u"USB", u"VID_4", u"1"}), u"PortName", u"COM7")
             .Key(Below({u"USB", u"VID_4", u"1", u"Device Parameters"}));
         f.Text(Below({u"USB", u"VID_4", u"2", u"Other"}), u"PortName", u"COM8")
             .Key(Below({u"USB", u"VID_4", u"2", u"Device Parameters"}));
         f.Text(Below({u"ROOT", u"Device Parameters"}), u"PortName", u"COM9");
       },
       {}},
      {"a key that cannot be opened is skipped with what lies below it",
       [](FixtureStore& f) {
         // A name no registry function accepts: listed, but opening it fails.
         f.Port(u"USB", std::u16string(300, u'x'), u"0", u"Hidden (COM11)", u"COM11")
             .Port(u"USB", u"VID_5", u"0", u"Shown (COM12)", u"COM12");
       },
       {u"COM12  |  Shown (COM12)   |   USB"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(Walk(test.build), test.lines);
  }
}

TEST(CollectRegisteredPorts, AValueThatIsNotTextEndsTheWalkWithTheFailure) {
  for (const char16_t* name : {u"FriendlyName", u"PortName"}) {
    // FriendlyName is read from the instance key and PortName from its Device Parameters, so the
    // DWORD goes to whichever key is under test.
    const bool friendly = name == std::u16string_view(u"FriendlyName");
    const auto build = [&](FixtureStore& f) {
      f.Port(u"ACPI", u"PNP0501", u"1", u"Communications Port (COM1)", u"COM1");
      f.Value(Below(friendly ? std::vector<std::u16string>{u"USB", u"VID_1", u"1"}
                             : std::vector<std::u16string>{u"USB", u"VID_1", u"1", u"Device Parameters"}),
              name, serial::platform::REG_DWORD, FixtureStore::Dword(3));
      f.Key(Below({u"USB", u"VID_1", u"1", u"Device Parameters"}));
    };
    // The ACPI port written first is well formed, yet the walk throws instead of returning what it
    // has collected.
    try {
      Walk(build);
      ADD_FAILURE() << "no failure";
    } catch (const serial::ERegistryException& failure) {
      EXPECT_EQ(failure.Message(), u"Invalid data type for '" + String(name) + u"'");
    }
  }
}

// The registry is empty, yet the map's loop-back COM1 is listed as a ROOT device with its own
// friendly name.
TEST(CollectRegisteredPorts, ListsThisMachinesPortsOfTheProcessMap) {
  TemporaryRegistry registry;
  const serial::platform::testing_support::ScopedEnvironment ports("VANTIRO_PORTS", "COM1=virtual:loopback");
  serial::platform::PortMap::Reload();
  const auto list = CollectRegisteredPorts();
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Strings(0), u"COM1  |  Virtual loop-back port (COM1)   |   ROOT");
}

}  // namespace
}  // namespace app
