// vantiro-check on the kernel's drivers: the loop-back passes through each, a silent far end
// fails, the UART's own loop mode needs no plug, and rates a driver clamps or drops are refused,
// alone and in the sweep.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "tests/drivers/CheckRun.h"
#include "tests/drivers/Drivers.h"

namespace drivers {
namespace {

std::string PortsFor(const std::string& device) { return "COM1=" + device; }

TEST(VantiroCheckOnDrivers, TheLoopBackPassesThroughEachDriver) {
  for (const std::string& driver : kDrivers) {
    SCOPED_TRACE(driver);
    const DriverLine line = LineOf(driver);
    ASSERT_FALSE(line.device.empty());
    std::unique_ptr<Echo> echo;
    if (!line.farEnd.empty()) echo = std::make_unique<Echo>(line.farEnd);
    const CheckRun run =
        RunCheck({"COM1", "--frames", "200", "--frame-size", "256", "--window", "4", "--json", "--no-progress"},
                 PortsFor(line.device));
    EXPECT_EQ(run.exitCode, 0) << run.report.dump(2);
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.report["verdict"], "pass");
    EXPECT_EQ(run.report["result"]["bytes"]["lost"], 0);
    EXPECT_EQ(run.report["result"]["bytes"]["corrupted"], 0);
    std::printf("figure: loop-back through %s (%s): %.0f bytes/s\n", driver.c_str(), line.device.c_str(),
                run.report["result"]["throughput"]["bytes_per_s"].get<double>());
  }
}

TEST(VantiroCheckOnDrivers, ASilentFarEndFails) {
  // ttyS2's far end is the host's telnet socket, which never answers; nothing holds ttyGS0.
  for (const std::string& device : {kSilentUart, LineOf("cdc_acm").device}) {
    SCOPED_TRACE(device);
    const CheckRun run = RunCheck({"COM1", "--frames", "3", "--json", "--no-progress"}, PortsFor(device));
    EXPECT_EQ(run.exitCode, 1) << run.report.dump(2);
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.report["verdict"], "fail");
    EXPECT_EQ(run.report["result"]["bytes"]["received"], 0);
  }
}

// The 16550's loop mode (TIOCM_LOOP) tests the UART without a plug: ttyS2's far end never
// answers, yet with --internal every byte comes back, and the port runs silent again after it.
// USB adapters' drivers have no loop mode: they say so with status 2.
TEST(VantiroCheckOnDrivers, TheUartsLoopModeTestsTheUartWithoutAPlug) {
  const CheckRun looped =
      RunCheck({"COM1", "--internal", "--frames", "50", "--json", "--no-progress"}, PortsFor(kSilentUart));
  EXPECT_EQ(looped.exitCode, 0) << looped.report.dump(2);
  ASSERT_TRUE(looped.report.is_object());
  EXPECT_EQ(looped.report["internal"], true);
  EXPECT_EQ(looped.report["verdict"], "pass");
  EXPECT_EQ(looped.report["result"]["bytes"]["lost"], 0);
  EXPECT_EQ(looped.report["result"]["bytes"]["corrupted"], 0);
  const CheckRun after = RunCheck({"COM1", "--frames", "3", "--json", "--no-progress"}, PortsFor(kSilentUart));
  EXPECT_EQ(after.exitCode, 1) << after.report.dump(2);
  for (const std::string& driver : {std::string("ftdi_sio"), std::string("cdc_acm")}) {
    SCOPED_TRACE(driver);
    const CheckRun refused =
        RunCheck({"COM1", "--internal", "--frames", "3", "--no-progress"}, PortsFor(LineOf(driver).device));
    EXPECT_EQ(refused.exitCode, 2);
  }
}

// The 8250 driver applies CRTSCTS itself: behind ttyS1's pty chardev CTS reads off and the driver
// holds every byte; behind ttyS4's socket chardev CTS reads on and the loop-back runs. The run's
// limit is below the 30 s the kernel's close would wait for the held bytes: the port drops them.
TEST(VantiroCheckOnDrivers, HardwareFlowControlIsAppliedByTheDriverAsItReadsCts) {
  for (const auto& [driver, passes] : {std::pair<std::string, bool>{"8250", false}, {"8250_pci", true}}) {
    SCOPED_TRACE(driver);
    const DriverLine line = LineOf(driver);
    std::unique_ptr<Echo> echo;
    if (!line.farEnd.empty()) echo = std::make_unique<Echo>(line.farEnd);
    const CheckRun run = RunCheck({"COM1", "--flow", "hardware", "--frames", "5", "--json", "--no-progress"},
                                  PortsFor(line.device), {}, std::chrono::seconds(20));
    ASSERT_TRUE(run.report.is_object()) << run.exitCode;
    EXPECT_EQ(run.exitCode, passes ? 0 : 1) << run.report.dump(2);
    if (!passes) {
      EXPECT_EQ(run.report["result"]["bytes"]["received"], 0);
    }
    std::printf("figure: vantiro-check --flow hardware on %s took %.1f s, its test %.1f s\n", driver.c_str(),
                std::chrono::duration<double>(run.took).count(), run.report["result"]["seconds"].get<double>());
  }
}

struct RefusedRate {
  std::string driver;
  int rate;  // what the driver does not apply: the 8250 clamps to its base 115200, the FTDI falls back to 9600
};

TEST(VantiroCheckOnDrivers, RatesTheDriverDoesNotApplyAreRefusedAloneAndInTheSweep) {
  for (const RefusedRate& c :
       {RefusedRate{"8250_pci", 230400}, RefusedRate{"8250", 921600}, RefusedRate{"ftdi_sio", 4000000}}) {
    SCOPED_TRACE(c.driver + " at " + std::to_string(c.rate));
    const DriverLine line = LineOf(c.driver);
    std::unique_ptr<Echo> echo;
    if (!line.farEnd.empty()) echo = std::make_unique<Echo>(line.farEnd);
    const CheckRun alone = RunCheck(
        {"COM1", "--rate", std::to_string(c.rate), "--frames", "3", "--json", "--no-progress"}, PortsFor(line.device));
    EXPECT_EQ(alone.exitCode, 2) << alone.report.dump(2);
    ASSERT_TRUE(alone.report.is_object());
    EXPECT_NE(alone.report.dump().find("(Error: 87)"), std::string::npos) << alone.report.dump(2);

    const CheckRun sweep =
        RunCheck({"COM1", "--sweep", "--rates", std::to_string(c.rate), "--frames", "2", "--json", "--no-progress"},
                 PortsFor(line.device), {}, std::chrono::seconds(120));
    ASSERT_TRUE(sweep.report.is_object()) << sweep.exitCode;
    bool marked = false;
    for (const auto& step : sweep.report["rates"]) {
      if (step["rate"] == c.rate)
        marked = step["refused"].is_string() && step["refused"].get<std::string>().find("87") != std::string::npos;
    }
    EXPECT_TRUE(marked) << sweep.report.dump(2);
    // The 8250's base rate is its highest; the FTDI applies every standard rate up to 921600.
    EXPECT_EQ(sweep.report["highest_pass"], c.driver == "ftdi_sio" ? 921600 : 115200) << sweep.report["highest_pass"];
  }
}

}  // namespace
}  // namespace drivers
