// vantiro-check through a network-to-serial converter: Debian's ser2net on 127.0.0.1 serving a
// pty whose far end the test runs, reached as a COM port of the map, over RFC 2217 and raw TCP.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "app/check/ExitCodes.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"
#include "tests/support/Ser2net.h"

namespace app::check {
namespace {

using nlohmann::json;
using serial::testing_support::Ser2net;
using testing_support::CheckRun;
using testing_support::PtyFarEnd;
using testing_support::RunCheckWith;

class ThroughSer2net : public testing_support::CheckTest, public ::testing::WithParamInterface<Ser2net::Protocol> {
 protected:
  // Serves the far end's pty as COM7 and runs vantiro-check on it.
  CheckRun RunOn(const PtyFarEnd& far, std::vector<std::string> args) {
    Ser2net converter(far.Path(), GetParam());
    if (!converter.Valid()) {
      ADD_FAILURE() << converter.Failure();
      return {};
    }
    ::setenv("VANTIRO_PORTS", ("COM1=virtual:loopback;COM7=" + converter.Target()).c_str(), 1);
    serial::platform::PortMap::Reload();
    args.insert(args.begin(), "COM7");
    args.push_back("--json");
    return RunCheckWith(args);
  }
};

// Every byte value goes through, 0xFF (the Telnet escape) among them, with frames in flight.
TEST_P(ThroughSer2net, AnEchoingLinePasses) {
  PtyFarEnd far(testing_support::Echo());
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunOn(far, {"--frames", "40", "--frame-size", "256", "--window", "4", "--pattern", "counting"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["bytes"]["sent"], 40 * 256);
  EXPECT_EQ(result["bytes"]["received"], 40 * 256);
  EXPECT_EQ(result["frames"]["received"], 40);
}

TEST_P(ThroughSer2net, AChangingEchoFailsWithExactlyTheChangedBytes) {
  PtyFarEnd far(testing_support::ChangeEvery(16));
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunOn(far, {"--frames", "10"});
  EXPECT_EQ(run.code, kExitFail) << run.out << run.err;
  const json result = run.Json()["result"];
  EXPECT_EQ(result["bytes"]["sent"], 640);
  EXPECT_EQ(result["bytes"]["corrupted"], 40);
  EXPECT_EQ(result["bytes"]["lost"], 0);
  EXPECT_EQ(result["frames"]["corrupted"], 10);
}

class RackThroughSer2net : public testing_support::CheckTest {};

// One converter serving many lines: each is a port of the rack with its own verdict, and a pair
// of its lines joined by a cable carries data both ways through it (ser2net reports lines the
// ptys behind it do not have, so the wiring it shows is not asserted here).
TEST_F(RackThroughSer2net, ManyLinesOfOneConverterAndAPairAcrossIt) {
  std::vector<std::unique_ptr<PtyFarEnd>> fars;
  std::vector<Ser2net::Connection> connections;
  for (int i = 0; i < 6; ++i) {
    fars.push_back(std::make_unique<PtyFarEnd>(i == 5 ? testing_support::DropEvery(64) : testing_support::Echo()));
    ASSERT_TRUE(fars.back()->Valid());
    connections.push_back({fars.back()->Path(), i % 2 == 0 ? Ser2net::Protocol::Rfc2217 : Ser2net::Protocol::Raw});
  }
  testing_support::PtyCable cable(testing_support::Echo(), testing_support::Echo());
  ASSERT_TRUE(cable.Valid());
  connections.push_back({cable.Path(0), Ser2net::Protocol::Rfc2217});
  connections.push_back({cable.Path(1), Ser2net::Protocol::Rfc2217});
  Ser2net converter(connections);
  ASSERT_TRUE(converter.Valid()) << converter.Failure();
  std::vector<std::string> args;
  for (std::size_t i = 0; i < 6; ++i) args.push_back(converter.Target(i));
  args.push_back(converter.Target(6) + ":" + converter.Target(7));
  args.insert(args.end(), {"--frames", "20", "--window", "2", "--timeout", "300", "--json"});
  const CheckRun run = RunCheckWith(args);
  EXPECT_EQ(run.code, kExitFail) << run.out << run.err;
  const json document = run.Json();
  ASSERT_EQ(document["ports"].size(), 7u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(document["ports"][i]["verdict"], "pass") << i;
  EXPECT_EQ(document["ports"][5]["summary"]["lost"], 20);
  const json& pair = document["ports"][6];
  EXPECT_EQ(pair["mode"], "pair");
  EXPECT_EQ(pair["forth"]["bytes"]["received"], 20 * 64);
  EXPECT_EQ(pair["back"]["bytes"]["received"], 20 * 64);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ThroughSer2net,
                         ::testing::Values(Ser2net::Protocol::Rfc2217, Ser2net::Protocol::Raw),
                         [](const ::testing::TestParamInfo<Ser2net::Protocol>& info) {
                           return info.param == Ser2net::Protocol::Rfc2217 ? "Rfc2217" : "Raw";
                         });

}  // namespace
}  // namespace app::check
