// What the drivers show of the lines beside the data: breaks, counted by the driver and
// reported as events, and the modem inputs as the driver reads them.

#include <sys/ioctl.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "tests/drivers/CheckRun.h"
#include "tests/drivers/Drivers.h"

namespace drivers {
namespace {

using namespace serial::platform;

HANDLE OpenPath(const std::string& path) {
  const std::u16string name = u"\\\\.\\" + std::u16string(path.begin(), path.end());
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
}

struct BreakCase {
  const char* name;
  std::function<std::string()> device;
  // Sends "AB", a break, "CD" from the far end; false when it could not.
  std::function<bool()> cause;
};

TEST(LinesOnDrivers, ABreakFromTheFarEndIsCountedAndEndsTheEventWaitInItsPlaceInTheData) {
  std::unique_ptr<RawTty> gadget;
  const BreakCase cases[] = {
      {"cdc_acm: tcsendbreak on ttyGS0", [] { return LineOf("cdc_acm").device; },
       [&] {
         gadget = std::make_unique<RawTty>(kGadget);
         return gadget->Valid() && gadget->Write("AB") && ::tcdrain(gadget->Fd()) == 0 &&
                ::tcsendbreak(gadget->Fd(), 0) == 0 && gadget->Write("CD");
       }},
      // The host's telnet BREAK reaches the 16550 as a break; the host sends no data with it.
      {"8250: telnet BREAK into ttyS2's chardev", [] { return kSilentUart; },
       [] {
         AskHost("break");
         return true;
       }},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE device = OpenPath(c.device());
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(device, &timeouts));
    ASSERT_TRUE(SetCommMask(device, EV_BREAK));
    OVERLAPPED wait{};
    wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0, done = 0;
    ASSERT_FALSE(WaitCommEvent(device, &mask, &wait));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(c.cause());
    EXPECT_EQ(WaitForSingleObject(wait.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &wait, &done, FALSE));
    EXPECT_EQ(mask, static_cast<DWORD>(EV_BREAK));
    DWORD errors = 0;
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(device, &errors, &status));
    EXPECT_EQ(errors & CE_BREAK, static_cast<DWORD>(CE_BREAK));
    if (gadget) {
      // The break reads as the NUL a UART receives during one, in its place among the bytes.
      std::string got;
      OVERLAPPED read{};
      read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      for (const auto until = Clock::now() + 5s; got.size() < 5 && Clock::now() < until;) {
        char buffer[16];
        if (!ReadFile(device, buffer, sizeof buffer, &done, &read)) GetOverlappedResult(device, &read, &done, TRUE);
        got.append(buffer, done);
        if (done == 0) std::this_thread::sleep_for(10ms);
      }
      EXPECT_EQ(got, std::string("AB\0CD", 5));
      CloseHandle(read.hEvent);
      gadget.reset();
    }
    CloseHandle(wait.hEvent);
    CloseHandle(device);
  }
}

// The output-empty event comes once the driver has sent what was written, and a change of the
// mask ends a pending wait with no event, on every driver.
TEST(LinesOnDrivers, OutputEmptyEndsTheWaitOnceTheBytesAreOutAndAMaskChangeEndsAWait) {
  for (const std::string& driver : kDrivers) {
    SCOPED_TRACE(driver);
    const DriverLine line = HeldLineOf(driver);
    RawTty far(line.farEnd);
    ASSERT_TRUE(far.Valid());
    const HANDLE device = OpenPath(line.device);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(SetCommMask(device, EV_TXEMPTY));
    OVERLAPPED block{};
    block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string bytes(64, 't');
    DWORD done = 0, mask = 0;
    if (!WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &block)) {
      EXPECT_TRUE(GetOverlappedResult(device, &block, &done, TRUE));
    }
    // cdc_acm counts its write buffers in use until the gadget's far end has read them.
    EXPECT_EQ(far.Read(bytes.size(), 10s), bytes);
    if (!WaitCommEvent(device, &mask, &block)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_EQ(WaitForSingleObject(block.hEvent, 10000), WAIT_OBJECT_0);
      EXPECT_TRUE(GetOverlappedResult(device, &block, &done, FALSE));
    }
    EXPECT_EQ(mask, static_cast<DWORD>(EV_TXEMPTY));

    ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
    ASSERT_FALSE(WaitCommEvent(device, &mask, &block));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(SetCommMask(device, EV_RXCHAR));
    EXPECT_EQ(WaitForSingleObject(block.hEvent, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &block, &done, FALSE));
    EXPECT_EQ(mask, 0u);
    CloseHandle(block.hEvent);
    CloseHandle(device);
  }
}

// The 8250 counts what it holds: with RTS/CTS flow control and CTS off (ttyS1's pty chardev) the
// bytes stay in the driver, the output queue count (TIOCOUTQ) shows them, and a purge drops them.
TEST(LinesOnDrivers, OutputTheDriverHoldsIsCountedAndPurged) {
  const HANDLE device = OpenPath(kHostUart);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  ASSERT_TRUE(GetCommState(device, &dcb));
  dcb.BaudRate = 115200;
  dcb.Flags |= DCB_fOutxCtsFlow;
  ASSERT_TRUE(SetCommState(device, &dcb));
  OVERLAPPED write{};
  write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const std::string bytes(100, 'h');
  DWORD done = 0;
  if (!WriteFile(device, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &write)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(GetOverlappedResult(device, &write, &done, TRUE));
  }
  EXPECT_EQ(done, bytes.size());
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(device, nullptr, &status));
  EXPECT_EQ(status.cbOutQue, bytes.size());
  ASSERT_TRUE(PurgeComm(device, PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(device, nullptr, &status));
  EXPECT_EQ(status.cbOutQue, 0u);
  CloseHandle(write.hEvent);
  CloseHandle(device);
}

// vantiro-check's pin test reports each input as the driver reads it (TIOCMGET on the tty).
TEST(LinesOnDrivers, ThePinTestReportsTheInputsAsTheDriverReadsThem) {
  const std::map<std::string, int> bits = {{"CTS", TIOCM_CTS}, {"DSR", TIOCM_DSR}, {"DCD", TIOCM_CD}, {"RI", TIOCM_RI}};
  for (const std::string& driver : kDrivers) {
    SCOPED_TRACE(driver);
    const DriverLine line = LineOf(driver);
    // The gadget raises DSR and DCD once its far end is open: the far end first.
    std::unique_ptr<Echo> echo;
    if (!line.farEnd.empty()) echo = std::make_unique<Echo>(line.farEnd);
    std::this_thread::sleep_for(300ms);
    int lines = 0;
    {
      RawTty tty(line.device);
      ASSERT_TRUE(tty.Valid());
      ASSERT_EQ(::ioctl(tty.Fd(), TIOCMGET, &lines), 0);
    }
    const CheckRun run =
        RunCheck({"COM1", "--pins", "--settle", "100", "--json", "--no-progress"}, "COM1=" + line.device);
    ASSERT_TRUE(run.report.is_object()) << run.exitCode;
    ASSERT_EQ(run.report["inputs"].size(), bits.size()) << run.report.dump(2);
    std::string seen;
    for (const auto& input : run.report["inputs"]) {
      const std::string name = input["input"];
      EXPECT_EQ(input["final_reading"].get<bool>(), (lines & bits.at(name)) != 0) << name;
      seen += name + (input["final_reading"].get<bool>() ? "=1 " : "=0 ");
    }
    EXPECT_EQ(run.report["data_loops"], true);
    std::printf("figure: pins as %s reads them: %s\n", driver.c_str(), seen.c_str());
  }
}

}  // namespace
}  // namespace drivers
