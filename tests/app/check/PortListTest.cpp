/*
 * Tests --list, which prints the ports recorded in the registry and whether each is present now,
 * as text and as JSON. The fixture writes records into a views.db file in a temporary registry,
 * and Serve points the registry at that file. Each test must therefore write its records before it
 * calls Serve and then runs the check.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/check/ExitCodes.h"
#include "app/check/PortList.h"
#include "tests/app/check/CheckRun.h"
#include "tests/platform/RegistryFixture.h"

namespace app::check {
namespace {

using nlohmann::json;
using serial::platform::testing_support::FixtureStore;
using serial::platform::testing_support::ScopedEnvironment;
using serial::platform::testing_support::TemporaryRegistry;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

class PortListTest : public ::testing::Test {
 protected:
  // registry_ is declared before fixture_, so it already exists when fixture_ is built from its
  // file.
  PortListTest() : fixture_(registry_.File("views.db")) {}
  void Serve() { registry_.UseViews(registry_.File("views.db")); }

  TemporaryRegistry registry_;
  FixtureStore fixture_;
};

TEST_F(PortListTest, ListsTheRecordedPortsAsTheWindowDoesAndMarksThosePresentNow) {
  fixture_.Port(u"ACPI", u"PNP0501", u"1", u"Communications Port (COM1)", u"COM1")
      .Port(u"USB", u"VID_0403&PID_6001", u"A50285BI", u"USB Serial Port (COM10)", u"COM10")
      .Text({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}, u"/dev/pts/40", u"COM10")
      .Text({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"}, u"virtual:loopback", u"COM4");
  Serve();

  const CheckRun text = RunCheckWith({"--list"});
  EXPECT_EQ(text.code, kExitPass) << text.err;
  // COM1 is recorded but has no device map entry, so it is absent. COM10 is recorded and mapped,
  // so it is present. COM4 is only in the map, so it is present without a name or enumerator.
  EXPECT_EQ(text.out,
            "absent   COM1  |  Communications Port (COM1)   |   ACPI\n"
            "present  COM10  |  USB Serial Port (COM10)   |   USB\n"
            "present  COM4  (not recorded)\n");

  const CheckRun run = RunCheckWith({"--list", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["mode"], "list");
  ASSERT_EQ(document["ports"].size(), 3u);
  const json& usb = document["ports"][1];
  EXPECT_EQ(usb["port"], "COM10");
  EXPECT_EQ(usb["friendly_name"], "USB Serial Port (COM10)");
  EXPECT_EQ(usb["enumerator"], "USB");
  EXPECT_EQ(usb["recorded"], true);
  EXPECT_EQ(usb["present"], true);
  // A port that is not recorded has a null line in JSON.
  EXPECT_TRUE(document["ports"][2]["line"].is_null());
}

TEST_F(PortListTest, ARecordThatCannotBeReadIsStatus2) {
  // A FriendlyName stored as a REG_DWORD instead of text cannot be read. That fails the whole
  // listing with status 2 and leaves standard output empty.
  fixture_.Value({u"SYSTEM", u"CurrentControlSet", u"Enum", u"USB", u"VID_1", u"0"}, u"FriendlyName",
                 serial::platform::REG_DWORD, FixtureStore::Dword(7));
  fixture_.Text({u"SYSTEM", u"CurrentControlSet", u"Enum", u"USB", u"VID_1", u"0", u"Device Parameters"}, u"PortName",
                u"COM3");
  Serve();
  const CheckRun run = RunCheckWith({"--list"});
  EXPECT_EQ(run.code, kExitPortFailure);
  EXPECT_NE(run.err.find("Invalid data type for 'FriendlyName'"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST_F(PortListTest, NothingRecordedOrPresentSaysSo) {
  // The Enum key exists but holds no device, and no port is mapped.
  fixture_.Key({u"SYSTEM", u"CurrentControlSet", u"Enum"});
  Serve();
  const CheckRun run = RunCheckWith({"--list"});
  EXPECT_EQ(run.code, kExitPass);
  EXPECT_EQ(run.out, "no serial port is recorded or present\n");
}

// The live record of a map: a mapped path that names no device is listed, never present.
TEST(PortListOfAMapTest, AMappedPathThatDoesNotExistIsAbsent) {
  TemporaryRegistry registry;
  CheckRun text;
  CheckRun run;
  {
    const ScopedEnvironment map("VANTIRO_PORTS", "COM1=virtual:loopback; COM4=/dev/nonexistent");
    // The map is read again while the variable is set, and both runs happen inside that scope.
    serial::platform::PortMap::Reload();
    text = RunCheckWith({"--list"});
    run = RunCheckWith({"--list", "--json"});
  }
  // Reloading after the variable is gone keeps this map from reaching later tests.
  serial::platform::PortMap::Reload();

  EXPECT_EQ(text.out,
            "present  COM1  |  Virtual loop-back port (COM1)   |   ROOT\n"
            "absent   COM4  |  Serial Port (COM4)   |   ROOT\n");
  const json document = run.Json();
  ASSERT_EQ(document["ports"].size(), 2u);
  EXPECT_EQ(document["ports"][1]["port"], "COM4");
  EXPECT_EQ(document["ports"][1]["recorded"], true);
  // A mapped path that names no device is still recorded, but never present.
  EXPECT_EQ(document["ports"][1]["present"], false);
}

}  // namespace
}  // namespace app::check
