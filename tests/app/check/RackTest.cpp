/*
 * Runs the check over many ports at once, then reads its JSON document, its summary table, its
 * refusals of bad port lists and its handling of a stop. The fixture grows one port map. Each Ptys
 * call appends ptys whose far ends answer as told, exports the whole map through VANTIRO_PORTS and
 * reloads PortMap. Pair starts a far end on the b side of a virtual pair. Tests pass the returned
 * names and options to RunCheckWith.
 */
#include "app/check/Rack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A port map of ptys whose far ends echo, and of virtual pairs whose b ends echo.
class RackTest : public testing_support::CheckTest {
 protected:
  // Adds `count` echoing ptys as COM10, COM11, ... and returns their names.
  std::vector<std::string> Ptys(int count, const testing_support::Answer& answer = testing_support::Echo()) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      ptys_.push_back(std::make_unique<PtyFarEnd>(answer));
      EXPECT_TRUE(ptys_.back()->Valid());
      // Numbering follows the total count rather than this call's count, so calls continue one
      // another. After Ptys(38) has made COM10 to COM47, Ptys(1) makes COM48 and the next Ptys(1)
      // makes COM49.
      const std::string name = "COM" + std::to_string(10 + ptys_.size() - 1);
      map_ += ";" + name + "=" + ptys_.back()->Path();
      names.push_back(name);
    }
    ::setenv("VANTIRO_PORTS", map_.c_str(), 1);
    serial::platform::PortMap::Reload();
    return names;
  }
  // Echoes at the b end of virtual:pair/NAME and returns the a end.
  std::string Pair(const std::string& name, const testing_support::Answer& answer = testing_support::Echo()) {
    serial::platform::VirtualPorts::Control("pair/" + name + "/a")->SetInstant(true);
    // Only the a end's name goes back to the test; the far end stays in fars_ and keeps answering
    // on the b end.
    fars_.push_back(std::make_unique<VirtualFarEnd>("virtual:pair/" + name + "/b", LineSettings{}, answer));
    return "virtual:pair/" + name + "/a";
  }

  std::string map_ = "COM1=virtual:loopback";
  // Both vectors keep their far ends alive, and answering, until the fixture is destroyed.
  std::vector<std::unique_ptr<PtyFarEnd>> ptys_;
  std::vector<std::unique_ptr<VirtualFarEnd>> fars_;
};

// Each port keeps its own counts; the one that cannot be opened fails in its row with status 2
// and the others run to their own verdict; the run's status is the worst.
TEST_F(RackTest, EveryPortRunsWithItsOwnCountsAndTheWorstStatusWins) {
  // Nine ports in all: six ptys as COM10 to COM15, the echoing pair p1, the dropping pair p2, and
  // COM99, which the map does not name.
  std::vector<std::string> args = Ptys(6);
  args.push_back(Pair("p1"));
  args.push_back(Pair("p2", testing_support::DropEvery(100)));
  args.push_back("COM99");
  // A time-out long enough for a loaded machine: only the dropping pair waits it out.
  args.insert(args.end(), {"--frames", "10", "--timeout", "500", "--json"});
  const CheckRun run = RunCheckWith(args);
  EXPECT_EQ(run.code, kExitPortFailure) << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["schema"], "vantiro-check/2");
  EXPECT_EQ(document["mode"], "rack");
  EXPECT_EQ(document["test"], "bytes");
  EXPECT_EQ(document["exit_code"], 2);
  ASSERT_EQ(document["ports"].size(), 9u);
  // The first seven entries keep input order: six ptys and p1. Each receives all 10 frames of 64
  // bytes, which is 640 bytes.
  for (std::size_t i = 0; i < 7; ++i) {
    const json& port = document["ports"][i];
    SCOPED_TRACE(port["port"].dump());
    EXPECT_EQ(port["verdict"], "pass");
    EXPECT_EQ(port["result"]["bytes"]["received"], 10 * 64);
    EXPECT_EQ(port["summary"]["bytes"], 10 * 64);
  }
  const json& dropping = document["ports"][7];
  EXPECT_EQ(dropping["port"], "virtual:pair/p2/a");
  EXPECT_EQ(dropping["verdict"], "fail");
  // Dropping one byte in every 100 of the 640 sent loses 640 / 100 = 6 bytes, counted by integer
  // division.
  EXPECT_EQ(dropping["summary"]["lost"], 10 * 64 / 100);
  const json& unknown = document["ports"][8];
  EXPECT_EQ(unknown["verdict"], "error");
  EXPECT_EQ(unknown["summary"]["exit_code"], 2);
  // The row carries the open failure's own message, with OS error 2 for the name that is not in
  // the map.
  EXPECT_NE(unknown["error"].get<std::string>().find("Unable to open com port (Error: 2)"), std::string::npos);
}

// More ports than one thread's wait serves: they are spread over several loops, and a silent
// port and a corrupting one in the same loop as passing ones fail alone with their own counts.
TEST_F(RackTest, MorePortsThanOneLoopServesEachKeepTheirOwnVerdict) {
  // Forty ports: 38 echoing ptys as COM10 to COM47, then a silent one as COM48 and a corrupting
  // one as COM49. They are named last, so they are entries 38 and 39.
  std::vector<std::string> args = Ptys(38);
  const std::vector<std::string> silent = Ptys(1, testing_support::Silent());
  const std::vector<std::string> changing = Ptys(1, testing_support::ChangeEvery(16));
  args.insert(args.end(), {silent[0], changing[0], "--frames", "20", "--timeout", "500", "--json"});
  const CheckRun run = RunCheckWith(args);
  EXPECT_EQ(run.code, kExitFail) << run.err;
  const json document = run.Json();
  ASSERT_EQ(document["ports"].size(), 40u);
  for (std::size_t i = 0; i < 38; ++i) {
    const json& port = document["ports"][i];
    SCOPED_TRACE(port["port"].dump());
    EXPECT_EQ(port["verdict"], "pass");
    EXPECT_EQ(port["result"]["bytes"]["received"], 20 * 64);
  }
  EXPECT_EQ(document["ports"][38]["result"]["stopped"], "silent");
  // The silent port sent only three of its 20 frames before it was stopped as silent.
  EXPECT_EQ(document["ports"][38]["result"]["frames"]["sent"], 3);
  // ChangeEvery(16) alters 64 / 16 = 4 bytes of each 64-byte frame, so 20 frames give 80 corrupted
  // bytes. Even so, the port is not stopped early.
  EXPECT_EQ(document["ports"][39]["result"]["bytes"]["corrupted"], 20 * 4);
  EXPECT_TRUE(document["ports"][39]["result"]["stopped"].is_null());
}

TEST_F(RackTest, TheSummaryTableHasARowPerPortAndTheFailuresBelowIt) {
  // Three ports: COM10 and COM11 echo, and pair c changes one byte in every 64, which is one byte
  // per frame.
  std::vector<std::string> args = Ptys(2);
  args.push_back(Pair("c", testing_support::ChangeEvery(64)));
  args.insert(args.end(), {"--frames", "10"});
  const CheckRun run = RunCheckWith(args);
  EXPECT_EQ(run.code, kExitFail);
  EXPECT_TRUE(run.out.starts_with("port ")) << run.out;
  EXPECT_NE(run.out.find("rtt p99"), std::string::npos);
  for (const char* row : {"\nCOM10 ", "\nCOM11 "}) {
    const std::size_t at = run.out.find(row);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(at, run.out.find('\n', at + 1) - at).find(" PASS "), std::string::npos) << run.out;
  }
  EXPECT_NE(run.out.find("\nvirtual:pair/c/a  FAIL "), std::string::npos) << run.out;
  // The failing port's own report follows the table.
  EXPECT_NE(run.out.find("first change frame 0, offset 63"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("2 of 3 ports passed\nFAIL\n")) << run.out;
  // Not a terminal: one plain line per port as it ends.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
}

TEST_F(RackTest, AllTestsThePresentPortsOfTheMapAndAFileNamesPorts) {
  Ptys(2);
  // With no port named, --all runs COM1 and the two added ptys, in the map's order.
  const CheckRun all = RunCheckWith({"--all", "--frames", "5", "--json"});
  EXPECT_EQ(all.code, kExitPass) << all.out << all.err;
  std::vector<std::string> tested;
  const json allDocument = all.Json();
  for (const json& port : allDocument["ports"]) tested.push_back(port["port"]);
  EXPECT_EQ(tested, (std::vector<std::string>{"COM1", "COM10", "COM11"}));

  char path[] = "/tmp/vantiro-rack-ports-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The comment line, the blank line and the surrounding spaces are ignored, so the file names
  // COM11 and COM1.
  const std::string lines = "# the bench\nCOM11\n\n  COM1  \n";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(fd);
  const CheckRun file = RunCheckWith({"--ports-from", path, "COM10", "--frames", "5", "--json"});
  ::unlink(path);
  EXPECT_EQ(file.code, kExitPass) << file.err;
  tested.clear();
  const json fileDocument = file.Json();
  for (const json& port : fileDocument["ports"]) tested.push_back(port["port"]);
  // The port named on the command line comes first, then the file's ports in their own order.
  EXPECT_EQ(tested, (std::vector<std::string>{"COM10", "COM11", "COM1"}));
}

TEST_F(RackTest, APortListThatCannotBeTestedIsOneLineAndOpensNothing) {
  const std::vector<std::string> ptys = Ptys(1);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Each case is refused with a one-line usage error before any port is touched.
  const std::vector<Case> cases = {
      {{"COM1", "COM10", "COM1"}, kExitUsage, "vantiro-check: COM1 is named twice\n"},
      {{"COM10", ptys_[0]->Path()},
       kExitUsage,
       "vantiro-check: COM10 and " + ptys_[0]->Path() + " are the same port (" + ptys_[0]->Path() + ")\n"},
      {{"--ports-from", "/nonexistent/ports"},
       kExitUsage,
       "vantiro-check: --ports-from: /nonexistent/ports cannot be read\n"},
      {{"--all", "COM1"}, kExitUsage, "vantiro-check: --all takes no port: 'COM1' too\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The log is cleared for each case, so an empty log afterwards shows that this run never
    // touched the loop-back.
    loopBack->ClearCallLog();
    const CheckRun run = RunCheckWith(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err, c.says);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(loopBack->CallLog().empty());
  }
  ::setenv("VANTIRO_PORTS", "COM4=/nonexistent/tty", 1);
  serial::platform::PortMap::Reload();
  const CheckRun none = RunCheckWith({"--all"});
  EXPECT_EQ(none.code, kExitPortFailure);
  EXPECT_EQ(none.err, "vantiro-check: --all: no port of the port map is present\n");
}

// Ctrl-C during the run: every port stops, and the report says what each had done.
TEST_F(RackTest, AStopEndsEveryPortWithTheReportSoFar) {
  std::vector<std::string> args = Ptys(3);
  args.insert(args.end(), {"--duration", "60", "--json"});
  // A manual-reset event, created unsignaled, so once set it stays set until reset.
  const serial::platform::HANDLE stop = serial::platform::CreateEventW(nullptr, 1, 0, nullptr);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    serial::platform::SetEvent(stop);
  });
  const CheckRun run = RunCheckWith(args, stop);
  stopper.join();
  serial::platform::CloseHandle(stop);
  EXPECT_EQ(run.code, kExitFail);
  const json document = run.Json();
  EXPECT_TRUE(document["interrupted"].get<bool>());
  for (const json& port : document["ports"]) {
    EXPECT_EQ(port["result"]["stopped"], "interrupted");
    EXPECT_GT(port["result"]["bytes"]["received"].get<long>(), 0);
  }
}

}  // namespace
}  // namespace app::check
