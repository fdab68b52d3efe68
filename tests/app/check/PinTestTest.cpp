/*
 * Tests the pin check, which drives the port's output lines, reads its CTS, DSR, DCD and RI
 * inputs, and names the plug from which input follows which line. Each test runs it against a
 * different far end: the virtual loop-back, a pair end with nothing behind it, an end whose peer
 * holds its lines on, and a pty whose lines cannot be read. Input picks one input's entry out of
 * the JSON document.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/check/ExitCodes.h"
#include "app/check/PinTest.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

class PinTestTest : public testing_support::CheckTest {};

// Finds the entry for one input by name; when none matches, it returns a reference to a static
// null value, which outlives the call.
const json& Input(const json& document, const std::string& name) {
  for (const json& input : document["inputs"]) {
    if (input["input"] == name) return input;
  }
  static const json none;
  return none;
}

TEST_F(PinTestTest, TheVirtualLoopBackIsAFullPlug) {
  const CheckRun run = RunCheckWith({"COM1", "--pins", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["mode"], "pins");
  EXPECT_EQ(document["plug"], "full");
  EXPECT_EQ(document["lines_readable"], true);
  EXPECT_EQ(document["data_loops"], true);
  struct Expected {
    const char* input;
    const char* follows;
    const char* readings;
  };
  // CTS reads 0101 as it follows RTS, and DSR and DCD read 0011 as they follow DTR, so across the
  // four readings RTS changes every step and DTR every second step.
  for (const Expected& e :
       {Expected{"CTS", "RTS", "0101"}, Expected{"DSR", "DTR", "0011"}, Expected{"DCD", "DTR", "0011"}}) {
    SCOPED_TRACE(e.input);
    const json& input = Input(document, e.input);
    EXPECT_EQ(input["state"], "wired");
    EXPECT_EQ(input["follows"], e.follows);
    std::string readings;
    for (const json& on : input["readings"]) readings += on.get<bool>() ? '1' : '0';
    EXPECT_EQ(readings, e.readings);
    // Two changes each way at least, every one announced by an event.
    EXPECT_GE(input["change_events"].get<long>(), 2);
  }
  // RI follows no line, even with a full plug.
  EXPECT_EQ(Input(document, "RI")["state"], "not wired");
}

TEST_F(PinTestTest, AnEndWithNothingAtTheOtherEndHasNoPlug) {
  // A short settle and timeout keep a run in which nothing answers quick.
  const CheckRun run = RunCheckWith({"virtual:pair/open/a", "--pins", "--settle", "20", "--timeout", "30", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["plug"], "none");
  EXPECT_EQ(document["data_loops"], false);
  for (const char* name : {"CTS", "DSR", "DCD", "RI"}) EXPECT_EQ(Input(document, name)["state"], "not wired") << name;
}

TEST_F(PinTestTest, LinesThatThePeerHoldsOnAreStuckAndThePlugIsPartial) {
  // The far end raises DTR and RTS, as a device at the other end of a null-modem cable does,
  // and echoes the data.
  serial::platform::VirtualPorts::Control("pair/held/a")->SetInstant(true);
  testing_support::VirtualFarEnd far("virtual:pair/held/b", LineSettings{}, testing_support::Echo());
  const CheckRun run = RunCheckWith({"virtual:pair/held/a", "--pins", "--settle", "20", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["plug"], "partial");
  EXPECT_EQ(document["data_loops"], true);
  // Lines the peer holds up read on whatever is driven, so they count as stuck on, while the echo
  // still makes the data loop back.
  for (const char* name : {"CTS", "DSR", "DCD"}) EXPECT_EQ(Input(document, name)["state"], "stuck on") << name;
}

TEST_F(PinTestTest, APtyCannotReadItsLinesSoNoInputIsJudgedAndNoPlugNamed) {
  testing_support::PtyFarEnd far(testing_support::Echo());
  ASSERT_TRUE(far.Valid());
  const CheckRun text = RunCheckWith({far.Path(), "--pins"});
  EXPECT_EQ(text.code, kExitFail) << text.err;
  EXPECT_NE(text.out.find("lines        CTS, DSR, DCD and RI cannot be read on this device\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("data         loops back\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("plug         not known: the lines cannot be read on this device\n"), std::string::npos)
      << text.out;
  // A line that cannot be read is never reported as not wired.
  EXPECT_EQ(text.out.find("not wired"), std::string::npos) << text.out;

  const CheckRun run = RunCheckWith({far.Path(), "--pins", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["lines_readable"], false);
  EXPECT_EQ(document["plug"], "unknown");
  EXPECT_EQ(document["data_loops"], true);
  for (const char* name : {"CTS", "DSR", "DCD", "RI"}) {
    EXPECT_EQ(Input(document, name)["state"], "cannot be read") << name;
    // Since nothing was read, no input is said to follow any line.
    EXPECT_TRUE(Input(document, name)["follows"].is_null()) << name;
  }
}

}  // namespace
}  // namespace app::check
