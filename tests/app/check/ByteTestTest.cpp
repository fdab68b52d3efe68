/*
 * Tests the byte test against far ends that echo, corrupt, lag, drop, stay silent, use other line
 * settings, send a break or unplug. A far end is either a pseudo-terminal or the b end of a
 * virtual pair whose a end the check opens, set to instant before use. Each test runs the check
 * from a command line through RunCheckWith and reads the exit code and either the JSON result or
 * the text report. The expected counts follow from 64-byte frames: 10 frames carry 640 bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/check/ByteTest.h"
#include "app/check/ExitCodes.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::PtyFarEnd;
using testing_support::RunCheckWith;
using testing_support::VirtualFarEnd;

class ByteTestTest : public testing_support::CheckTest {};

// In each run the far end's path is added as the first argument and --json as the last.
// SCOPED_TRACE names the run by its first option and value.
TEST_F(ByteTestTest, APtyThatEchoesPassesWithEveryPatternAndWindow) {
  PtyFarEnd far(testing_support::Echo());
  ASSERT_TRUE(far.Valid());
  const std::vector<std::vector<std::string>> runs = {
      {"--frames", "50"},
      {"--frames", "40", "--frame-size", "512", "--window", "8", "--pattern", "counting"},
      {"--duration", "0.3", "--pattern", "text", "--pause", "2"},
  };
  // args is a copy, so adding the path and --json leaves the list of runs unchanged.
  for (std::vector<std::string> args : runs) {
    args.insert(args.begin(), far.Path());
    args.push_back("--json");
    SCOPED_TRACE(args[1] + " " + args[2]);
    const CheckRun run = RunCheckWith(args);
    EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
    const json result = run.Json()["result"];
    EXPECT_GT(result["frames"]["sent"].get<long>(), 0);
    EXPECT_EQ(result["frames"]["received"], result["frames"]["sent"]);
    // Every frame that is sent gives exactly one round-trip sample.
    EXPECT_EQ(result["round_trip_us"]["samples"], result["frames"]["sent"]);
  }
}

// Ten 64-byte frames make 640 bytes, and changing every 16th byte corrupts 40 of them. The first
// changed byte is at offset 15 of frame 0, and each change flips the lowest bit, so received
// equals sent ^ 1.
TEST_F(ByteTestTest, AnEchoThatChangesEverySixteenthByteFailsWithExactlyThoseBytesCorrupted) {
  PtyFarEnd far(testing_support::ChangeEvery(16));
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunCheckWith({far.Path(), "--frames", "10", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["bytes"]["sent"], 640);
  EXPECT_EQ(result["bytes"]["corrupted"], 40);
  EXPECT_EQ(result["bytes"]["lost"], 0);
  EXPECT_EQ(result["bytes"]["extra"], 0);
  EXPECT_EQ(result["frames"]["corrupted"], 10);
  EXPECT_EQ(result["first_corruption"]["frame"], 0);
  EXPECT_EQ(result["first_corruption"]["offset"], 15);
  EXPECT_EQ(result["first_corruption"]["received"].get<int>(), result["first_corruption"]["sent"].get<int>() ^ 1);
}

// With no frame count the run would go on, but it stops as "silent" after three unanswered frames.
// All 3 * 64 bytes are lost, and with no samples the round-trip block is null.
TEST_F(ByteTestTest, ASilentFarEndEndsTheRunAfterThreeFramesWithAllTheirBytesLost) {
  PtyFarEnd far(testing_support::Silent());
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunCheckWith({far.Path(), "--timeout", "50", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["stopped"], "silent");
  EXPECT_EQ(result["frames"]["sent"], 3);
  EXPECT_EQ(result["frames"]["lost"], 3);
  EXPECT_EQ(result["bytes"]["lost"], 3 * 64);
  EXPECT_EQ(result["bytes"]["received"], 0);
  EXPECT_TRUE(result["round_trip_us"].is_null());
}

// With six frames, frames 0 to 3 are echoed only after they time out, giving 4 * 64 late bytes;
// frames 4 and 5 never return, giving 2 * 64 lost. In the three-frame text run, frame 0 comes back
// late (received 64, late 64) and frames 1 and 2 are lost (128).
TEST_F(ByteTestTest, AnEchoThatComesAfterItsFramesTimeOutIsLateNeverCorrupted) {
  // Each frame's echo comes only when the frame two after it has gone out, long after its
  // time-out; the last two never come.
  PtyFarEnd far(testing_support::LagBy(2 * 64));
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunCheckWith({far.Path(), "--frames", "6", "--timeout", "100", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["bytes"]["corrupted"], 0) << result.dump(2);
  EXPECT_TRUE(result["first_corruption"].is_null());
  EXPECT_EQ(result["bytes"]["late"], 4 * 64);
  EXPECT_EQ(result["bytes"]["lost"], 2 * 64);
  EXPECT_EQ(result["bytes"]["extra"], 0);
  EXPECT_EQ(result["frames"]["late"], 4);
  EXPECT_EQ(result["frames"]["lost"], 2);
  EXPECT_EQ(result["frames"]["received"], 0);
  EXPECT_TRUE(result["stopped"].is_null());

  PtyFarEnd again(testing_support::LagBy(2 * 64));
  ASSERT_TRUE(again.Valid());
  const CheckRun text = RunCheckWith({again.Path(), "--frames", "3", "--timeout", "100"});
  EXPECT_NE(text.out.find("bytes        sent 192, received 64, lost 128, corrupted 0, extra 0, late 64\n"),
            std::string::npos)
      << text.out;
}

// One byte in ten of 640 is dropped, so 64 bytes are lost. Each 64-byte frame holds dropped bytes,
// so all 10 frames count as lost, not corrupted.
TEST_F(ByteTestTest, AFarEndThatDropsEveryTenthByteLosesExactlyThoseBytes) {
  serial::platform::VirtualPorts::Control("pair/drop/a")->SetInstant(true);
  VirtualFarEnd far("virtual:pair/drop/b", LineSettings{}, testing_support::DropEvery(10));
  const CheckRun run = RunCheckWith({"virtual:pair/drop/a", "--frames", "10", "--timeout", "100", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["bytes"]["sent"], 640);
  EXPECT_EQ(result["bytes"]["lost"], 64);
  EXPECT_EQ(result["bytes"]["corrupted"], 0);
  EXPECT_EQ(result["bytes"]["extra"], 0);
  EXPECT_EQ(result["frames"]["lost"], 10);
}

// A peer at 57600 baud shows up as framing errors and a peer with even parity as parity errors.
// Either one makes the verdict fail.
TEST_F(ByteTestTest, APeerWithAnotherRateOrParityGivesLineErrorsAndFails) {
  struct Case {
    const char* name;
    LineSettings far;
    const char* error;
  };
  LineSettings slower;
  slower.rate = 57600;
  LineSettings even;
  even.parity = serial::prEven;
  for (const Case& c : {Case{"rate", slower, "framing"}, Case{"parity", even, "parity"}}) {
    SCOPED_TRACE(c.name);
    // Each case uses its own pair name, so the two cases never share a pair.
    const std::string pair = std::string("pair/mismatch-") + c.name;
    serial::platform::VirtualPorts::Control(pair + "/a")->SetInstant(true);
    VirtualFarEnd far("virtual:" + pair + "/b", c.far, testing_support::Echo());
    const CheckRun run = RunCheckWith({"virtual:" + pair + "/a", "--frames", "5", "--timeout", "100", "--json"});
    EXPECT_EQ(run.code, kExitFail) << run.err;
    const json document = run.Json();
    EXPECT_GT(document["result"]["line_errors"][c.error].get<long>(), 0) << document.dump(2);
    EXPECT_EQ(document["verdict"], "fail");
  }
}

// The peer sends one break after it has received 640 bytes, halfway through the 20 frames. The
// break is counted once, all 20 frames still arrive, and the run is not stopped.
TEST_F(ByteTestTest, ABreakFromThePeerDuringTheRunIsCountedAndFails) {
  serial::platform::VirtualPorts::Control("pair/break/a")->SetInstant(true);
  bool sent = false;
  VirtualFarEnd far("virtual:pair/break/b", LineSettings{}, testing_support::Echo(),
                    [&sent](serial::TComPort& port, std::uint64_t received) {
                      // The flag limits the break to one, even though the callback runs again as
                      // more bytes arrive.
                      if (sent || received < 640) return;
                      port.SetBreak(true);
                      port.SetBreak(false);
                      sent = true;
                    });
  const CheckRun run = RunCheckWith({"virtual:pair/break/a", "--frames", "20", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["line_errors"]["break"], 1);
  EXPECT_EQ(result["frames"]["received"], 20);
  EXPECT_TRUE(result["stopped"].is_null());
}

// The tester's end is unplugged once the far end has received 640 bytes. The run must stop as
// "port-failed" well before its 30 s, having sent at least 10 frames and received at least 576
// bytes, that is 9 frames.
TEST_F(ByteTestTest, UnpluggingDuringTheRunFailsWithTheBytesCountedSoFar) {
  auto tester = *serial::platform::VirtualPorts::Control("pair/unplug/a");
  tester.SetInstant(true);
  VirtualFarEnd far("virtual:pair/unplug/b", LineSettings{}, testing_support::Echo(),
                    [tester](serial::TComPort&, std::uint64_t received) mutable {
                      if (received >= 640) tester.Unplug();
                    });
  const CheckRun run = RunCheckWith({"virtual:pair/unplug/a", "--duration", "30", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["stopped"], "port-failed");
  EXPECT_NE(result["port_failure"].get<std::string>().find("(Error: 1167)"), std::string::npos) << result.dump(2);
  EXPECT_GE(result["frames"]["sent"].get<long>(), 10);
  EXPECT_GE(result["bytes"]["received"].get<long>(), 576);
  EXPECT_LT(result["seconds"].get<double>(), 30);
}

TEST_F(ByteTestTest, StoppingARunWhoseEchoNeverLetsItWaitEndsItWithTheBytesCountedSoFar) {
  // The instant loop-back answers every read at once, so the run goes on without ever waiting.
  const serial::platform::HANDLE stop =
      serial::platform::CreateEventW(nullptr, serial::platform::TRUE, serial::platform::FALSE, nullptr);
  // A failed creation gives 0. The event is set 300 ms into a run planned for 60 s.
  ASSERT_NE(stop, 0);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    serial::platform::SetEvent(stop);
  });
  const CheckRun run = RunCheckWith({"COM1", "--duration", "60", "--window", "4", "--json"}, stop);
  stopper.join();
  serial::platform::CloseHandle(stop);
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["stopped"], "interrupted");
  EXPECT_GT(result["frames"]["received"].get<long>(), 0);
  EXPECT_EQ(result["bytes"]["corrupted"], 0);
  // Even when stopped part-way, every byte sent is counted as either received or lost.
  EXPECT_EQ(result["bytes"]["sent"].get<long>(),
            result["bytes"]["received"].get<long>() + result["bytes"]["lost"].get<long>());
  EXPECT_LT(result["seconds"].get<double>(), 60);
}

}  // namespace
}  // namespace app::check
