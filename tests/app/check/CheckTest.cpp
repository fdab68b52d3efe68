/*
 * Runs the tester in this process through RunCheckWith, against the fixture's virtual loop-back
 * that the port map gives as COM1, and checks the exit status, the text report, the JSON document
 * and the error paths. ExpectByteTestDocument is the shared check of the byte test's JSON shape,
 * and the passing run uses it. The usage and port-failure tests also check that a refused run
 * opens nothing. They do this through the loop-back's call log, and through an inotify watch on a
 * regular file.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/check/Check.h"
#include "app/check/ExitCodes.h"
#include "serial/platform/detail/UniqueFd.h"
#include "tests/app/check/CheckRun.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

// The byte test's document as docs/vantiro-check-json.md describes it.
void ExpectByteTestDocument(const json& document) {
  // A failed ASSERT here returns only from this helper. The caller's own checks on the document
  // still run afterwards.
  ASSERT_TRUE(document.is_object());
  struct Field {
    const char* pointer;
    const char* kind;
  };
  // Each entry pairs a JSON pointer with the kind of value it must hold. A kind ending in "or
  // null" also accepts null, and the kind's first word picks the type test below.
  const Field fields[] = {{"/schema", "string"},
                          {"/mode", "string"},
                          {"/port", "string"},
                          {"/verdict", "string"},
                          {"/exit_code", "integer"},
                          {"/line/rate", "integer"},
                          {"/line/data_bits", "integer"},
                          {"/line/parity", "string"},
                          {"/line/stop_bits", "string"},
                          {"/line/flow", "string"},
                          {"/plan/frame_size", "integer"},
                          {"/plan/frames", "integer or null"},
                          {"/plan/duration_s", "number or null"},
                          {"/plan/pattern", "string"},
                          {"/plan/seed", "integer"},
                          {"/plan/pause_ms", "integer"},
                          {"/plan/window", "integer"},
                          {"/plan/timeout_ms", "integer"},
                          {"/result/passed", "boolean"},
                          {"/result/frames/sent", "integer"},
                          {"/result/frames/received", "integer"},
                          {"/result/frames/lost", "integer"},
                          {"/result/frames/corrupted", "integer"},
                          {"/result/frames/late", "integer"},
                          {"/result/bytes/sent", "integer"},
                          {"/result/bytes/received", "integer"},
                          {"/result/bytes/lost", "integer"},
                          {"/result/bytes/corrupted", "integer"},
                          {"/result/bytes/extra", "integer"},
                          {"/result/bytes/late", "integer"},
                          {"/result/bytes/unsent", "integer"},
                          {"/result/first_corruption", "object or null"},
                          {"/result/line_errors/framing", "integer"},
                          {"/result/line_errors/parity", "integer"},
                          {"/result/line_errors/overrun", "integer"},
                          {"/result/line_errors/break", "integer"},
                          {"/result/line_errors/io", "integer"},
                          {"/result/line_errors/mode", "integer"},
                          {"/result/line_errors/rx_overflow", "integer"},
                          {"/result/line_errors/tx_full", "integer"},
                          {"/result/round_trip_us", "object or null"},
                          {"/result/seconds", "number"},
                          {"/result/throughput/bytes_per_s", "number"},
                          {"/result/throughput/line_bytes_per_s", "number"},
                          {"/result/throughput/percent_of_line", "number"},
                          {"/result/stopped", "string or null"},
                          {"/result/port_failure", "string or null"}};
  for (const Field& field : fields) {
    SCOPED_TRACE(field.pointer);
    const json::json_pointer pointer(field.pointer);
    ASSERT_TRUE(document.contains(pointer));
    const json& value = document.at(pointer);
    const std::string kind = field.kind;
    // For example, "/plan/frames" is "integer or null": a null passes at once, while 20 must pass
    // the integer test.
    const bool nullable = kind.ends_with("or null");
    if (nullable && value.is_null()) continue;
    // Any kind that starts with none of string, integer, number or boolean falls to the object
    // test. Here those are the two "object or null" fields. The "number" test uses is_number, so
    // an integer value also fits it.
    const bool fits = kind.starts_with("string")    ? value.is_string()
                      : kind.starts_with("integer") ? value.is_number_integer()
                      : kind.starts_with("number")  ? value.is_number()
                      : kind.starts_with("boolean") ? value.is_boolean()
                                                    : value.is_object();
    EXPECT_TRUE(fits) << value.dump();
  }
  // Pins the document to the byte test's schema and mode, not the format sweep's.
  EXPECT_EQ(document["schema"], "vantiro-check/1");
  EXPECT_EQ(document["mode"], "bytes");
  const json& bytes = document["result"]["bytes"];
  // Every byte sent came back (unchanged or not) or was lost; whatever else came is extra.
  EXPECT_EQ(bytes["sent"].get<long>(),
            bytes["received"].get<long>() - bytes["extra"].get<long>() + bytes["lost"].get<long>());
  // The verdict is "pass" exactly when result.passed is true. Any other verdict needs passed to be
  // false.
  EXPECT_EQ(document["verdict"] == "pass", document["result"]["passed"].get<bool>());
  // A round-trip block is optional, but when present its statistics must be ordered min, median,
  // p99, max.
  if (!document["result"]["round_trip_us"].is_null()) {
    const json& rtt = document["result"]["round_trip_us"];
    EXPECT_LE(rtt["min"].get<double>(), rtt["median"].get<double>());
    EXPECT_LE(rtt["median"].get<double>(), rtt["p99"].get<double>());
    EXPECT_LE(rtt["p99"].get<double>(), rtt["max"].get<double>());
  }
}

class CheckRunTest : public testing_support::CheckTest {};

TEST_F(CheckRunTest, PassesOnTheVirtualLoopBackThatTheMapGivesAsCOM1) {
  // No --frame-size is given, so the expected counts use 64-byte frames. Twenty frames give 1280
  // bytes each way, and each frame gives one round-trip sample.
  const CheckRun run = RunCheckWith({"COM1", "--frames", "20", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.err;
  const json document = run.Json();
  ExpectByteTestDocument(document);
  EXPECT_EQ(document["verdict"], "pass");
  EXPECT_EQ(document["exit_code"], 0);
  EXPECT_EQ(document["port"], "COM1");
  EXPECT_EQ(document["result"]["frames"]["sent"], 20);
  EXPECT_EQ(document["result"]["frames"]["received"], 20);
  EXPECT_EQ(document["result"]["bytes"]["sent"], 20 * 64);
  EXPECT_EQ(document["result"]["bytes"]["received"], 20 * 64);
  EXPECT_EQ(document["result"]["round_trip_us"]["samples"], 20);
  // A passing run writes nothing to the error stream.
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(CheckRunTest, TheTextReportEndsInItsVerdict) {
  // Names the loop-back by its virtual name, not through the port map.
  const CheckRun pass = RunCheckWith({"virtual:loopback", "--frames", "3"});
  EXPECT_EQ(pass.code, kExitPass);
  EXPECT_TRUE(pass.out.ends_with("\nPASS\n")) << pass.out;
  EXPECT_NE(pass.out.find("frames       sent 3, back whole 3, lost 0, corrupted 0"), std::string::npos) << pass.out;

  // One end of a pair with nothing at the other: nothing comes back.
  const CheckRun fail = RunCheckWith({"virtual:pair/nobody/a", "--timeout", "30"});
  // --timeout 30 keeps the wait short. The report must give three frames in a row with nothing
  // back as the reason for failing.
  EXPECT_EQ(fail.code, kExitFail);
  EXPECT_TRUE(fail.out.ends_with("\nFAIL\n")) << fail.out;
  EXPECT_NE(fail.out.find("nothing came back for three frames in a row"), std::string::npos) << fail.out;
}

TEST_F(CheckRunTest, BadUsageIsStatus3OnOneLineAndOpensNothing) {
  // Clears the log first, so that an empty log after all the cases shows none of them reached the
  // port.
  loopBack->ClearCallLog();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"COM1", "--frames=0"}, {"COM1", "--bogus"}, {}, {"COM1", "--frame-size=65537"}, {"COM1", "--rate=-1"}}) {
    const CheckRun run = RunCheckWith(args);
    EXPECT_EQ(run.code, kExitUsage);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(run.err.starts_with("vantiro-check: ")) << run.err;
    // Exactly one newline: each usage error is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_TRUE(loopBack->CallLog().empty());
  EXPECT_FALSE(loopBack->IsOpen());
}

TEST_F(CheckRunTest, APortThatCannotBeOpenedOrSetUpIsStatus2WithTheComponentsText) {
  // mkstemp replaces the X's in the array, so file then holds the created path. UniqueFd closes
  // the descriptor at the end of the test.
  char file[] = "/tmp/vantiro-check-test-XXXXXX";
  const serial::platform::UniqueFd regular(::mkstemp(file));
  ASSERT_TRUE(regular.Valid());
  ::setenv("VANTIRO_PORTS", (std::string("COM1=virtual:loopback;COM3=") + file).c_str(), 1);
  serial::platform::PortMap::Reload();

  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Each case pairs the arguments with text the one-line error must contain.
  const std::vector<Case> cases = {
      {{"COM9"}, "Unable to open com port (Error: 2)"},
      {{"/nonexistent/ttyX"}, "Unable to open com port (Error: "},
      {{file}, "is a regular file, not a serial device"},
      {{"COM3"}, "is a regular file, not a serial device"},
      {{"/tmp"}, "is a directory, not a serial device"},
      {{"virtual:loopback", "--rate=5000000"}, "SetCommState function failed"},
  };
  // A path that is no serial device is refused before anything opens it.
  const serial::platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.Valid());
  // The watch is added after mkstemp, so that call's own open is not reported. It then queues an
  // event for any later open of the file.
  ASSERT_GE(::inotify_add_watch(watch.Get(), file, IN_OPEN), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CheckRun run = RunCheckWith(c.args);
    EXPECT_EQ(run.code, kExitPortFailure);
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  char events[4096];
  // The watch is non-blocking, so read returns -1 when no event is queued. Reading anything means
  // some case opened the file.
  EXPECT_LT(::read(watch.Get(), events, sizeof events), 0) << "the regular file was opened";
  ::unlink(file);

  // The JSON form of a port failure has verdict "error", exit code 2 and the component's text
  // under "error".
  const CheckRun run = RunCheckWith({"COM9", "--json"});
  EXPECT_EQ(run.code, kExitPortFailure);
  const json document = run.Json();
  EXPECT_EQ(document["verdict"], "error");
  EXPECT_EQ(document["exit_code"], 2);
  EXPECT_EQ(document["port"], "COM9");
  EXPECT_NE(document["error"].get<std::string>().find("Unable to open com port"), std::string::npos);
}

// Help and version both go to the report stream and exit with the pass status.
TEST_F(CheckRunTest, HelpAndVersionWriteToTheReportAndPass) {
  const CheckRun help = RunCheckWith({"--help"});
  EXPECT_EQ(help.code, kExitPass);
  EXPECT_TRUE(help.out.starts_with("Usage: vantiro-check PORT [options]")) << help.out;
  EXPECT_NE(help.out.find("Exit status: 0 pass, 1 fail, 2"), std::string::npos);
  const CheckRun version = RunCheckWith({"--version"});
  EXPECT_EQ(version.code, kExitPass);
  EXPECT_TRUE(version.out.starts_with("vantiro-check ")) << version.out;
}

}  // namespace
}  // namespace app::check
