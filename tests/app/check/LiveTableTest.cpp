#include "app/check/LiveTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/check/ExitCodes.h"

namespace app::check {
namespace {

// The table shows failed ports first, then running ones, then passed ones, within the lines the
// terminal has, and is wiped when it ends.
TEST(LiveTableTest, DrawsTheWorstFirstWithinItsRowsAndWipesItself) {
  std::deque<PortStatus> statuses;
  for (const char* port : {"COM1", "COM2", "COM3", "COM4"}) statuses.emplace_back(port);
  PortOutcome pass;
  pass.code = kExitPass;
  PortOutcome fail;
  fail.code = kExitFail;
  fail.reason = "3 lost";
  statuses[0].Finish(pass);
  statuses[2].Finish(fail);
  std::ostringstream out;
  {
    LiveTable table(out, statuses, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  const std::string text = out.str();
  const std::size_t failed = text.find("COM3             FAIL");
  const std::size_t running = text.find("COM2             running");
  ASSERT_NE(failed, std::string::npos) << text;
  ASSERT_NE(running, std::string::npos) << text;
  EXPECT_LT(failed, running);
  EXPECT_NE(text.find("(3 lost)"), std::string::npos);
  EXPECT_NE(text.find("... and 2 more ports"), std::string::npos) << text;
  EXPECT_EQ(text.find("COM1 "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\033[3F\033[J")) << text;
}

}  // namespace
}  // namespace app::check
