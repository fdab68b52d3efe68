// The guest's test program: the drivers' own tests and the engine's contract on each driver, less
// the host's lines of the contract (ptys, virtual and network lines run on the host) and the
// cases a driver cannot show, each printed with its reason.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct NotShown {
  const char* test;   // a test of the contract suite
  const char* lines;  // the drivers it is left out on, separated by commas
  const char* why;
};

const NotShown kNotShown[] = {
    {"HeldOutputIsCutByTheWriteTimeOutOrAborted", "8250,8250_pci,ftdi_sio,cdc_acm",
     "a driver takes bytes into its own transmit buffer while output is stopped (a pty refuses them), so the "
     "write completes at once and no time-out or purge can cut it"},
    {"AWriteNobodyWaitsForGoesOnWhileAnotherThreadWaitsOnThePort", "ftdi_sio,cdc_acm",
     "the USB stack takes 100 KiB at once (QEMU moves the FTDI's bulk transfers unpaced into the host's relay; "
     "the gadget and the far end's tty buffer that much), so the write never waits for room"},
    {"AWriteNobodyWaitsForGoesOnWhileAnotherThreadWaitsOnThePort", "8250",
     "100 KiB out of the ISA UART (its interrupt shared with ttyS1) takes 1.5 to 10.5 s under TCG, past the "
     "test's 10 s"},
    {"AWriteThatNoThreadWaitsForRunsToItsEndOrItsTimeOut", "8250,8250_pci,ftdi_sio,cdc_acm",
     "its second half holds output as above; its first half, 1 MiB, takes 15 s through the UARTs and the FTDI "
     "takes it at once"},
    {"AWriteGoesOnWhileTheFarEndEchoesIntoTheQueue", "8250,8250_pci,ftdi_sio",
     "256 KiB each way through a 16550 (the far end of each of these) takes 5 to 30 s under TCG, past the "
     "test's 10 s for the echo and its 20 s write time-out"},
    {"EventWaitCollectsEveryMaskedEventSinceTheLastWait", "8250,8250_pci,ftdi_sio,cdc_acm",
     "the far end's \"abX\" may arrive in two parts, and the wait then ends with the first; LinesOnDrivers "
     "shows the output-empty event and the mask change on each driver instead"},
    {"AVanishedDeviceFailsEveryCallAndPendingTransfer", "8250,8250_pci",
     "a UART on the ISA or PCI bus is not unplugged here"},
    {"TheFirstCallToMeetAVanishedDeviceFailsAsNotConnected", "8250,8250_pci,ftdi_sio,cdc_acm",
     "each case opens a line of its own beside the fixture's, and a driver has one device (the second open gets "
     "error 5); UnplugOnDrivers makes the calls after an unplug instead"},
};

}  // namespace

int main(int argc, char** argv) {
  // The tests open ttyS1 to ttyS5: only the emulated machine's, never a real machine's, whose
  // serial ports may be its console or someone's equipment.
  const char* bed = std::getenv("VANTIRO_BED");
  if (bed == nullptr || std::string(bed) != "guest" || ::access("/bed/run", F_OK) != 0) {
    std::fprintf(stderr, "vantiro-drivers-test runs only inside the emulated machine (scripts/drivers)\n");
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  // A filter given on the command line chooses among the drivers' tests; the left-out cases stay out.
  const std::string given = testing::GTEST_FLAG(filter);
  std::string filter = given == "*" ? "*OnDrivers*:Drivers/*" : given;
  filter += filter.find(":-") == std::string::npos && filter.find('-') != 0 ? ":-" : ":";
  filter += "Lines/*:CommDeviceOnATty*:CommDeviceLineEvents*";
  for (const NotShown& c : kNotShown) {
    for (std::string lines = c.lines; !lines.empty();) {
      const std::string line = lines.substr(0, lines.find(','));
      lines.erase(0, line.size() + (lines.size() > line.size() ? 1 : 0));
      filter += std::string(":Drivers/CommDeviceTest.") + c.test + "/" + line;
      std::printf("not shown on %s: %s: %s\n", line.c_str(), c.test, c.why);
    }
  }
  testing::GTEST_FLAG(filter) = filter;
  const int status = RUN_ALL_TESTS();
  // A filter that matches nothing must not pass for a run.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::printf("no test matches the filter %s\n", filter.c_str());
    return 1;
  }
  return status;
}
