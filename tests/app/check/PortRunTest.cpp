#include "app/check/PortRun.h"

#include <gtest/gtest.h>

#include <string>

#include "app/check/ExitCodes.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

class InternalLoopBackTest : public testing_support::CheckTest {};

// A pty's driver has no loop mode, nor has a port that is no tty: each says so, status 2, and
// no byte is sent; among many ports each fails in its own row.
TEST_F(InternalLoopBackTest, APortWithoutALoopModeSaysSoWithStatus2) {
  testing_support::PtyFarEnd far(testing_support::Echo());
  ASSERT_TRUE(far.Valid());
  const CheckRun pty = RunCheckWith({far.Path(), "--internal", "--json"});
  EXPECT_EQ(pty.code, kExitPortFailure);
  EXPECT_EQ(pty.err, "vantiro-check: " + far.Path() + ": the driver of " + far.Path() +
                         " has no UART loop mode (TIOCM_LOOP): --internal cannot test it\n");
  const json document = pty.Json();
  EXPECT_EQ(document["verdict"], "error");
  EXPECT_TRUE(document["internal"].get<bool>());

  loopBack->ClearCallLog();
  const CheckRun virtualPort = RunCheckWith({"COM1", "--internal"});
  EXPECT_EQ(virtualPort.code, kExitPortFailure);
  EXPECT_EQ(virtualPort.err,
            "vantiro-check: COM1: virtual:loopback is not a tty: it has no UART loop mode for --internal\n");
  EXPECT_TRUE(loopBack->CallLog().empty());

  const CheckRun many = RunCheckWith({"COM1", far.Path(), "--internal", "--json"});
  EXPECT_EQ(many.code, kExitPortFailure);
  const json rack = many.Json();
  for (const json& port : rack["ports"]) EXPECT_EQ(port["verdict"], "error");
}

TEST_F(InternalLoopBackTest, TakesNoPairAndNoPinTest) {
  EXPECT_EQ(RunCheckWith({"virtual:pair/i/a:virtual:pair/i/b", "--internal"}).code, kExitUsage);
  EXPECT_EQ(RunCheckWith({"COM1", "--pins", "--internal"}).code, kExitUsage);
}

}  // namespace
}  // namespace app::check
