#include "app/check/PairTest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/check/ExitCodes.h"
#include "app/check/Targets.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::PtyCable;
using testing_support::RunCheckWith;

TEST(SplitTargetTest, SplitsAtTheColonThatStartsTheSecondPortName) {
  struct Case {
    const char* operand;
    const char* port;
    const char* peer;
  };
  const Case cases[] = {
      {"COM3:COM4", "COM3", "COM4"},
      {"COM3", "COM3", ""},
      {"virtual:pair/x/a", "virtual:pair/x/a", ""},
      {"virtual:pair/x/a:virtual:pair/x/b", "virtual:pair/x/a", "virtual:pair/x/b"},
      {"tcp://host:4001", "tcp://host:4001", ""},
      {"tcp://host:4001:COM2", "tcp://host:4001", "COM2"},
      {"/dev/ttyUSB0:/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyUSB1"},
      {"rfc2217://[::1]:4001:rfc2217://[::1]:4002", "rfc2217://[::1]:4001", "rfc2217://[::1]:4002"},
      {":COM2", ":COM2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    const Target target = SplitTarget(c.operand);
    EXPECT_EQ(target.port, c.port);
    EXPECT_EQ(target.peer, c.peer);
  }
}

class PairRunTest : public testing_support::CheckTest {
 protected:
  void SetUp() override {
    CheckTest::SetUp();
    serial::platform::VirtualPorts::Control("pair/c/a")->SetInstant(true);
  }
};

// A null-modem pair: each port's frames reach the other unchanged, both ways at once, and each
// port's CTS follows the other's RTS, DSR and DCD its DTR.
TEST_F(PairRunTest, AVirtualNullModemPairPassesBothWaysWithItsWiring) {
  const CheckRun run = RunCheckWith({"virtual:pair/c/a:virtual:pair/c/b", "--frames", "40", "-w", "4", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json pair = run.Json()["ports"][0];
  EXPECT_EQ(pair["mode"], "pair");
  EXPECT_EQ(pair["port"], "virtual:pair/c/a");
  EXPECT_EQ(pair["peer"], "virtual:pair/c/b");
  for (const char* way : {"forth", "back"}) {
    SCOPED_TRACE(way);
    EXPECT_EQ(pair[way]["bytes"]["received"], 40 * 64);
    EXPECT_EQ(pair[way]["frames"]["received"], 40);
  }
  EXPECT_EQ(pair["wiring"], "null-modem");
  ASSERT_EQ(pair["lines"].size(), 6u);
  for (const json& line : pair["lines"]) {
    SCOPED_TRACE(line.dump());
    EXPECT_EQ(line["state"], "wired");
    EXPECT_EQ(line["follows"], line["expected_from"]);
  }
}

// A fault on one way fails that way only, and the text says which.
TEST_F(PairRunTest, ALineErrorAtOneEndFailsTheWayIntoIt) {
  // At the line's own pace (about 6 ms a frame), the error comes while the frames go.
  std::thread injector([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    serial::platform::VirtualPorts::Control("pair/e/b")->InjectFramingError();
  });
  const CheckRun run = RunCheckWith({"virtual:pair/e/a:virtual:pair/e/b", "--frames", "20"});
  injector.join();
  EXPECT_EQ(run.code, kExitFail) << run.out;
  EXPECT_NE(run.out.find("virtual:pair/e/a -> virtual:pair/e/b  FAIL\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("virtual:pair/e/b -> virtual:pair/e/a  pass\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("line errors  framing 1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wiring       null-modem\n"), std::string::npos) << run.out;
}

// Two ends of different pairs: nothing crosses either way, no line follows the other port.
TEST_F(PairRunTest, PortsThatAreNotJoinedShowNothingCrossing) {
  const CheckRun run = RunCheckWith(
      {"virtual:pair/c/a:virtual:pair/d/a", "--frames", "5", "--timeout", "20", "--settle", "20", "--json"});
  EXPECT_EQ(run.code, kExitFail);
  const json pair = run.Json()["ports"][0];
  EXPECT_EQ(pair["wiring"], "straight");
  EXPECT_EQ(pair["forth"]["bytes"]["received"], 0);
  EXPECT_EQ(pair["back"]["stopped"], "silent");
}

// Ptys joined by a cable the test plays: the real kernel path both ways; their lines cannot be
// read, so the wiring is not known and does not fail the pair. A cable that drops bytes one way
// fails that way with exactly those bytes lost.
TEST_F(PairRunTest, PtysJoinedByACablePassOrFailByTheirData) {
  PtyCable good(testing_support::Echo(), testing_support::Echo());
  PtyCable lossy(testing_support::Echo(), testing_support::DropEvery(64));
  ASSERT_TRUE(good.Valid() && lossy.Valid());
  const CheckRun run = RunCheckWith({good.Path(0) + ":" + good.Path(1), lossy.Path(0) + ":" + lossy.Path(1), "--frames",
                                     "20", "-w", "2", "--timeout", "200", "--json"});
  EXPECT_EQ(run.code, kExitFail) << run.out << run.err;
  const json document = run.Json();
  const json& passing = document["ports"][0];
  EXPECT_EQ(passing["verdict"], "pass");
  EXPECT_EQ(passing["wiring"], "unknown");
  EXPECT_FALSE(passing["lines_readable"].get<bool>());
  EXPECT_EQ(passing["back"]["bytes"]["received"], 20 * 64);
  const json& failing = document["ports"][1];
  EXPECT_EQ(failing["verdict"], "fail");
  EXPECT_EQ(failing["forth"]["bytes"]["lost"], 0);
  EXPECT_EQ(failing["back"]["bytes"]["lost"], 20);
}

TEST_F(PairRunTest, APairOfOnePortIsRefused) {
  const CheckRun run = RunCheckWith({"COM1:virtual:loopback"});
  EXPECT_EQ(run.code, kExitUsage);
  EXPECT_EQ(run.err, "vantiro-check: COM1:virtual:loopback: a pair needs two different ports\n");
}

}  // namespace
}  // namespace app::check
