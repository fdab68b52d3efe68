/*
 * Tests the rate sweep. With --sweep the check runs one port at each standard rate plus any rates
 * given with --rates. It records a result or the refusal for each rate, and reports the highest
 * rate that passed. PlanForRate sets how many frames each rate sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check/ExitCodes.h"
#include "app/check/Sweep.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

class SweepTest : public testing_support::CheckTest {};

TEST_F(SweepTest, EveryStandardRatePassesOnTheLoopBackAndARefusedRateIsNotedAndSkipped) {
  // Neither extra rate is standard, so the list grows by two and is sorted, with 300 first and
  // 5000000 last.
  const CheckRun run = RunCheckWith({"COM1", "--sweep", "--rates", "5000000,250000", "--frames", "2", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["mode"], "sweep");
  const json& rates = document["rates"];
  ASSERT_EQ(rates.size(), std::size(kStandardRates) + 2);
  EXPECT_EQ(rates.front()["rate"], 300);
  EXPECT_EQ(rates.back()["rate"], 5000000);
  // The loop-back refuses 5000000 at SetCommState. The refused rate has no result and does not
  // fail the run.
  EXPECT_NE(rates.back()["refused"].get<std::string>().find("SetCommState function failed"), std::string::npos);
  EXPECT_TRUE(rates.back()["result"].is_null());
  for (std::size_t i = 0; i + 1 < rates.size(); ++i) {
    EXPECT_TRUE(rates[i]["refused"].is_null()) << rates[i]["rate"];
    EXPECT_EQ(rates[i]["result"]["passed"], true) << rates[i]["rate"];
  }
  EXPECT_EQ(document["highest_pass"], 921600);
}

TEST_F(SweepTest, ThePeersRateIsTheOnlyOneThatPasses) {
  serial::platform::VirtualPorts::Control("pair/sweep/a")->SetInstant(true);
  LineSettings peer;
  peer.rate = 9600;
  testing_support::VirtualFarEnd far("virtual:pair/sweep/b", peer, testing_support::Echo());
  // Only the far end's rate, 9600, passes, and the run still counts as a pass.
  const CheckRun run = RunCheckWith({"virtual:pair/sweep/a", "--sweep", "--frames", "2", "--timeout", "100"});
  EXPECT_EQ(run.code, kExitPass) << run.err;
  EXPECT_NE(run.out.find("    9600  pass"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  115200  FAIL"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("highest rate that passed: 9600\n"), std::string::npos) << run.out;
}

TEST_F(SweepTest, WithoutAnAmountEachRateSendsAboutHalfASecondOfFrames) {
  Options options;
  struct Case {
    std::int32_t rate;
    std::int64_t frames;
  };
  // 8N1: ten bits a byte, 64-byte frames, at most the default 100 frames.
  for (const Case c : {Case{300, 1}, Case{9600, 8}, Case{115200, 90}, Case{921600, 100}}) {
    EXPECT_EQ(PlanForRate(options, c.rate).frames, c.frames) << c.rate;
  }
  // Once an amount is given, it is used as it stands at every rate.
  options.amountGiven = true;
  options.plan.frames = 3;
  EXPECT_EQ(PlanForRate(options, 300).frames, 3);
}

}  // namespace
}  // namespace app::check
