/*
 * Tests the burn-in mode, which runs repeated cycles of a data phase and a pin phase and reports
 * totals together with any failing cycles. Most tests run the whole check from a command line
 * through RunCheckWith and read its exit code, text output and JSON. One test instead drives
 * RunBurnIn directly on an open loop-back port, with a callback that changes a pin between cycles.
 * Another test ends a long run early through a stop event.
 */
#include "app/check/BurnIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/check/CheckPort.h"
#include "app/check/ExitCodes.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

class BurnInTest : public testing_support::CheckTest {};

TEST_F(BurnInTest, EveryCycleHasADataPhaseAndAPinPhase) {
  // A 25% duty on a 0.2 s cycle gives a planned data phase of 0.05 s, which is what
  // "plan.duration_s" must show.
  const CheckRun run = RunCheckWith({"COM1", "--cycles", "3", "--cycle-time", "0.2", "--duty", "25", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["mode"], "burn-in");
  EXPECT_EQ(document["burn_in"]["duty_percent"], 25);
  EXPECT_EQ(document["plan"]["duration_s"], 0.05);
  EXPECT_EQ(document["cycles_run"], 3);
  EXPECT_EQ(document["cycles_failed"], 0);
  EXPECT_TRUE(document["first_failing_cycle"].is_null());
  EXPECT_TRUE(document["failed_cycles"].empty());
  EXPECT_EQ(document["plug"], "full");
  const json& totals = document["totals"];
  // More than three frames over three cycles means more than one per cycle. On the loop-back every
  // sent frame comes back.
  EXPECT_GT(totals["frames"]["sent"].get<int>(), 3);
  EXPECT_EQ(totals["frames"]["received"], totals["frames"]["sent"]);
  // Not a terminal: a line per cycle as it ends.
  EXPECT_EQ(run.err, "COM1  cycle 1  pass\nCOM1  cycle 2  pass\nCOM1  cycle 3  pass\n");
}

// A wire that goes after the first cycle fails the cycles from then on; the first is named.
TEST_F(BurnInTest, AnInputThatChangesAfterTheFirstCycleFailsTheCyclesAfter) {
  // The port is built with no owner and configured the way the check configures one before opening
  // it, then used directly by RunBurnIn.
  serial::TComPort port(nullptr);
  PinEvents events;
  port.SetPort(u"virtual:loopback");
  Configure(port, LineSettings{}, 64 * 1024, 1000);
  ConfigureForPins(port, events);
  port.Open();
  Options options;
  options.burnIn.cycles = 3;
  options.burnIn.cycleSeconds = 0.1;
  options.settleMs = 50;
  // The callback runs as each cycle ends. Raising DCD after cycle 1 makes the pin differ from what
  // cycle 1 recorded, so cycles 2 and 3 both fail, cycle 2 is named first, and all 3 cycles still
  // run.
  const BurnInResult result = RunBurnIn(port, events, options, 0, {}, [&](const CycleResult& cycle) {
    if (cycle.number == 1) loopBack->SetDcd(true);
  });
  port.Close();
  EXPECT_EQ(result.cyclesRun, 3);
  ASSERT_EQ(result.failures.size(), 2u);
  EXPECT_EQ(result.failures[0].number, 2);
  EXPECT_EQ(result.failures[0].failure, "pins: DCD wired in cycle 1, now stuck on");
  EXPECT_EQ(result.failed, 2);
  EXPECT_EQ(result.firstFailure, 2);
  EXPECT_EQ(result.plug, PlugKind::Full);
  EXPECT_FALSE(result.Passed());
}

// A byte lost in a later cycle fails that cycle alone, and the report names it.
TEST_F(BurnInTest, ALostByteFailsItsCycleAndIsTheFirstFailure) {
  // The index, counted from the first byte the far end receives, of the one byte it does not send
  // back.
  constexpr std::uint64_t kDropAt = 2500;
  testing_support::VirtualFarEnd far("virtual:pair/burn/b", LineSettings{},
                                     [](std::uint64_t index, std::uint8_t byte, std::vector<std::uint8_t>& out) {
                                       // Every byte except the one at kDropAt is echoed, so
                                       // exactly one byte is lost over the whole run.
                                       if (index != kDropAt) out.push_back(byte);
                                     });
  const CheckRun run = RunCheckWith(
      {"virtual:pair/burn/a", "--cycles", "8", "--cycle-time", "0.3", "--timeout", "100", "--settle", "20", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.out;
  const json document = run.Json();
  EXPECT_EQ(document["cycles_failed"], 1);
  ASSERT_EQ(document["failed_cycles"].size(), 1u);
  const json& failed = document["failed_cycles"][0];
  EXPECT_EQ(document["first_failing_cycle"], failed["number"]);
  EXPECT_EQ(failed["result"]["bytes"]["lost"], 1);
  EXPECT_EQ(document["totals"]["bytes"]["lost"], 1);
  // Not the first cycle: at most about 1700 bytes go in each, with the pin phase's probe; eight
  // cycles reach the dropped byte even when a loaded machine carries far fewer.
  EXPECT_GT(failed["number"].get<int>(), 1);
}

TEST_F(BurnInTest, AStopEndsTheRunWithEveryCycleSoFar) {
  // A manual-reset event that starts unset. It is set from another thread 250 ms into a run
  // planned for 60 s, so the run must stop early.
  const serial::platform::HANDLE stop = serial::platform::CreateEventW(nullptr, 1, 0, nullptr);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    serial::platform::SetEvent(stop);
  });
  const CheckRun run = RunCheckWith({"COM1", "--duration", "60", "--cycle-time", "0.1"}, stop);
  stopper.join();
  serial::platform::CloseHandle(stop);
  EXPECT_EQ(run.code, kExitFail);
  // No --json is given, so the text report is checked. It must show a cycles line with 0 failed
  // and still end with an interrupted stop and FAIL.
  EXPECT_NE(run.out.find("cycles       "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 0 failed"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("stopped      interrupted\nFAIL\n")) << run.out;
}

}  // namespace
}  // namespace app::check
