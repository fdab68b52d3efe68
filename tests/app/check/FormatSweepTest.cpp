#include "app/check/FormatSweep.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/check/ExitCodes.h"
#include "tests/app/check/CheckRun.h"
#include "tests/app/check/FarEnds.h"

namespace app::check {
namespace {

using nlohmann::json;
using testing_support::CheckRun;
using testing_support::RunCheckWith;

TEST(FormatSweepTest, TheSweepHasFortyFormatsAndEachNameReadsBack) {
  const std::vector<LineSettings> formats = AllFormats(LineSettings{});
  ASSERT_EQ(formats.size(), 40u);
  std::set<std::string> names;
  for (const LineSettings& format : formats) {
    const std::string name = FormatName(format);
    names.insert(name);
    const std::optional<LineSettings> parsed = ParseFormat(name, LineSettings{});
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(FormatName(*parsed), name);
  }
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(FormatName(formats.front()), "8N1");
  EXPECT_TRUE(names.contains("5S1.5"));
  EXPECT_FALSE(names.contains("5N2"));
  for (const char* bad : {"9N1", "8X1", "8N3", "5N2", "8N1.5", "8N", "", "8n1x"}) {
    EXPECT_FALSE(ParseFormat(bad, LineSettings{})) << bad;
  }
}

class FormatRunTest : public testing_support::CheckTest {};

// The virtual UART carries every format; each is tested under its own name with bytes that fit.
TEST_F(FormatRunTest, EveryFormatOfAListIsTestedOnTheVirtualLoopBack) {
  const CheckRun run =
      RunCheckWith({"COM1", "--formats=7E1,5N1.5,8M2", "--frames", "4", "--pattern", "counting", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json document = run.Json();
  EXPECT_EQ(document["mode"], "formats");
  EXPECT_EQ(document["tested"], 3);
  ASSERT_EQ(document["formats"].size(), 3u);
  EXPECT_EQ(document["formats"][1]["format"], "5N1.5");
  EXPECT_EQ(document["formats"][1]["line"]["data_bits"], 5);
  EXPECT_EQ(document["formats"][1]["line"]["stop_bits"], "1.5");
  for (const json& format : document["formats"]) EXPECT_EQ(format["result"]["bytes"]["received"], 4 * 64);
}

// A far end fixed at 8N1: at 7E1 its echo comes back with line errors, and only that fails.
TEST_F(FormatRunTest, AFormatTheLineDoesNotCarryFailsAlone) {
  serial::platform::VirtualPorts::Control("pair/f/a")->SetInstant(true);
  testing_support::VirtualFarEnd far("virtual:pair/f/b", LineSettings{}, testing_support::Echo());
  const CheckRun run = RunCheckWith({"virtual:pair/f/a", "--formats=8N1,7E1,8N1", "--frames", "3", "--timeout", "50"});
  EXPECT_EQ(run.code, kExitFail) << run.out;
  EXPECT_NE(run.out.find("\n8N1     pass "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n7E1     FAIL "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("formats tested 3 of 3, passed 2\nFAIL\n"), std::string::npos) << run.out;
}

// A pty keeps 8 data bits and no parity whatever is asked: those formats are skipped, never
// tested under their names; the two it carries (one and two stop bits) pass.
TEST_F(FormatRunTest, OnAPtyOnlyTheFormatsItAppliesAreTested) {
  testing_support::PtyFarEnd far(testing_support::Echo());
  ASSERT_TRUE(far.Valid());
  const CheckRun run = RunCheckWith({far.Path(), "--formats", "--frames", "3", "--json"});
  EXPECT_EQ(run.code, kExitPass) << run.out << run.err;
  const json document = run.Json();
  std::vector<std::string> tested;
  for (const json& format : document["formats"]) {
    if (format["refused"].is_null()) {
      tested.push_back(format["format"]);
      EXPECT_EQ(format["result"]["passed"], true);
    }
  }
  EXPECT_EQ(tested, (std::vector<std::string>{"8N1", "8N2"}));
  EXPECT_EQ(document["formats"][2]["format"], "8O1");
  EXPECT_FALSE(document["formats"][2]["refused"].get<std::string>().empty());
}

}  // namespace
}  // namespace app::check
