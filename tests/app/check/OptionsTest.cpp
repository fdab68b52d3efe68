/*
 * Tests ParseOptions on whole command lines: the defaults, every option in its long, short and
 * "=value" forms, the options each mode takes, and the lines it must refuse. Parse turns a list of
 * words into the argc/argv shape a program receives. Each test then reads the resulting
 * ParsedOptions, either its options or its one-line error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check/Options.h"

namespace app::check {
namespace {

ParsedOptions Parse(std::vector<std::string> args) {
  // The program name goes first, as in argv[0], so the options start at index 1.
  args.insert(args.begin(), "vantiro-check");
  std::vector<char*> argv;
  // data() gives writable pointers into the strings of args, which stays alive for the whole
  // ParseOptions call.
  for (std::string& arg : args) argv.push_back(arg.data());
  // The list ends with a null pointer, as a real argv does; argc counts only the words, not that
  // null.
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(OptionsTest, DefaultsAreAShortTestAt115200Baud8N1) {
  const ParsedOptions parsed = Parse({"COM1"});
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  const Options& options = parsed.options;
  EXPECT_EQ(options.mode, Mode::Bytes);
  EXPECT_EQ(options.port, "COM1");
  EXPECT_EQ(options.line.rate, 115200);
  EXPECT_EQ(options.line.dataBits, 8);
  EXPECT_EQ(options.line.parity, serial::prNone);
  EXPECT_EQ(options.line.stopBits, serial::sbOneStopBit);
  EXPECT_EQ(options.line.flow, FlowKind::None);
  EXPECT_EQ(options.plan.frameSize, 64);
  EXPECT_EQ(options.plan.frames, 100);
  EXPECT_EQ(options.plan.pattern, PatternKind::Random);
  EXPECT_EQ(options.plan.window, 1);
  // No frame count or duration is given, so amountGiven stays false.
  EXPECT_FALSE(options.amountGiven);
  EXPECT_FALSE(options.json);
}

TEST(OptionsTest, TakesEveryOptionInLongAndShortForm) {
  // The port stands among the options rather than first, and values come both as the next word and
  // after "=", so the parser must take either.
  const ParsedOptions parsed = Parse({"-b",
                                      "9600",
                                      "--data-bits=7",
                                      "-p",
                                      "even",
                                      "--stop-bits",
                                      "1.5",
                                      "-f",
                                      "rtscts",
                                      "-S",
                                      "128",
                                      "--queue",
                                      "4096",
                                      "-w",
                                      "4",
                                      "--pattern=counting",
                                      "--seed=4294967295",
                                      "--pause",
                                      "5",
                                      "--timeout",
                                      "250",
                                      "/dev/pts/7",
                                      "--json",
                                      "--no-progress",
                                      "-t",
                                      "2.5"});
  ASSERT_TRUE(parsed.Ok()) << parsed.error;
  const Options& options = parsed.options;
  EXPECT_EQ(options.port, "/dev/pts/7");
  EXPECT_EQ(options.line.rate, 9600);
  EXPECT_EQ(options.line.dataBits, 7);
  EXPECT_EQ(options.line.parity, serial::prEven);
  EXPECT_EQ(options.line.stopBits, serial::sbOne5StopBits);
  EXPECT_EQ(options.line.flow, FlowKind::Hardware);
  EXPECT_EQ(options.plan.frameSize, 128);
  EXPECT_EQ(options.queueSize, 4096);
  EXPECT_EQ(options.plan.window, 4);
  EXPECT_EQ(options.plan.pattern, PatternKind::Counting);
  // 4294967295 is the largest 32-bit unsigned value, so the seed's whole range must be accepted.
  EXPECT_EQ(options.plan.seed, 4294967295u);
  EXPECT_EQ(options.plan.pauseMs, 5);
  EXPECT_EQ(options.plan.timeoutMs, 250);
  // "-t 2.5" sets a duration of 2.5 seconds, and giving it sets amountGiven.
  ASSERT_TRUE(options.plan.durationSeconds.has_value());
  EXPECT_DOUBLE_EQ(*options.plan.durationSeconds, 2.5);
  EXPECT_TRUE(options.amountGiven);
  EXPECT_TRUE(options.json);
  EXPECT_FALSE(options.progress);
}

TEST(OptionsTest, ModesTakeTheirOwnOptions) {
  const ParsedOptions pins = Parse({"COM1", "--pins", "--settle", "50", "--rate", "9600"});
  ASSERT_TRUE(pins.Ok()) << pins.error;
  EXPECT_EQ(pins.options.mode, Mode::Pins);
  EXPECT_EQ(pins.options.settleMs, 50);

  // Each --rates adds its rates in order, whether they are split by commas or the option is given
  // again.
  const ParsedOptions sweep = Parse({"--sweep", "COM1", "--rates", "250000,31250", "--rates=1000000", "-n", "3"});
  ASSERT_TRUE(sweep.Ok()) << sweep.error;
  EXPECT_EQ(sweep.options.mode, Mode::Sweep);
  EXPECT_EQ(sweep.options.extraRates, (std::vector<std::int32_t>{250000, 31250, 1000000}));

  // --list and --help need no port.
  EXPECT_EQ(Parse({"--list"}).options.mode, Mode::List);
  EXPECT_EQ(Parse({"--help"}).options.mode, Mode::Help);
}

TEST(OptionsTest, RefusesBadCommandLinesWithOneLineThatNamesTheFault) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Each case names only a word the error must contain, so the wording around the fault may change
  // as long as it still names the fault. For example, --rate=99999999999 is above the 2147483647
  // an int32 holds, and --window=8 with --frame-size=16384 asks for 8 frames of 16384 bytes each.
  const std::vector<Case> cases = {
      {{}, "no port"},
      {{"--all", "COM2"}, "'COM2'"},
      {{""}, "empty"},
      {{"COM1", "--colour"}, "--colour"},
      {{"COM1", "-x"}, "-x"},
      {{"COM1", "--rate"}, "--rate needs a value"},
      {{"COM1", "--rate=0"}, "--rate"},
      {{"COM1", "--rate=-9600"}, "--rate"},
      {{"COM1", "--rate=96OO"}, "--rate"},
      {{"COM1", "--rate=99999999999"}, "--rate"},
      {{"COM1", "--data-bits=9"}, "--data-bits"},
      {{"COM1", "--parity=even-ish"}, "none, odd, even, mark, space"},
      {{"COM1", "--stop-bits=3"}, "--stop-bits"},
      {{"COM1", "--flow=maybe"}, "--flow"},
      {{"COM1", "--frames=0"}, "--frames"},
      {{"COM1", "--cycles=3", "--duty=0"}, "--duty: '0' is not a number in 1..100"},
      {{"COM1", "--cycles=3", "--duty=101"}, "--duty: '101' is not a number in 1..100"},
      {{"COM1", "--cycles=0"}, "--cycles"},
      {{"COM1", "--duty=50"}, "--cycles N or --duration"},
      {{"COM1", "--cycles=2", "--frames=5"}, "--frames has no meaning for the burn-in"},
      {{"COM1", "--cycles=2", "--sweep"}, "give one of them"},
      {{"COM1", "--formats=8N1,9N1"}, "'9N1' is not a format"},
      {{"COM1", "--formats", "--data-bits=7"}, "--data-bits has no meaning for --formats"},
      {{"COM1", "--frames=-5"}, "--frames"},
      {{"COM1", "--frames=1000000000000"}, "--frames"},
      {{"COM1", "--frame-size=0"}, "--frame-size"},
      {{"COM1", "--frame-size=70000"}, "receive queue"},
      {{"COM1", "--window=8", "--frame-size=16384"}, "--window"},
      {{"COM1", "--window=0"}, "--window"},
      {{"COM1", "--queue=16"}, "--queue"},
      {{"COM1", "--duration=0"}, "--duration"},
      {{"COM1", "--duration=nan"}, "--duration"},
      {{"COM1", "--duration=1e9"}, "--duration"},
      {{"COM1", "--timeout=0"}, "--timeout"},
      {{"COM1", "--pause=-1"}, "--pause"},
      {{"COM1", "--seed=-1"}, "--seed"},
      {{"COM1", "--pattern=zeros"}, "--pattern"},
      {{"COM1", "--frames=5", "--duration=1"}, "exclude"},
      {{"COM1", "--pins", "--sweep"}, "one of them"},
      {{"COM1", "--settle=10"}, "--settle has no meaning"},
      {{"COM1", "--pins", "--frames=3"}, "--frames has no meaning for --pins"},
      {{"COM1", "--sweep", "--rate=9600"}, "--rate has no meaning for --sweep"},
      {{"COM1", "--sweep", "--rates=9600,"}, "--rates"},
      {{"--list", "COM1"}, "no port"},
      {{"--list", "--rate=9600"}, "--rate"},
  };
  for (const Case& c : cases) {
    std::string line;
    // The words are joined with spaces so that a failing case shows its command line; the empty
    // case shows an empty one.
    for (const std::string& arg : c.args) line += arg + ' ';
    SCOPED_TRACE(line);
    const ParsedOptions parsed = Parse(c.args);
    // ASSERT ends the whole test at the first command line that is wrongly accepted.
    ASSERT_FALSE(parsed.Ok());
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos) << parsed.error;
    // Every error must fit on one line.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace app::check
