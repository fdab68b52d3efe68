// Unplugging an adapter under the component and under vantiro-check, and plugging it back while
// the old descriptor is still held: the FTDI usb-serial (ftdi_sio) and the gadget (cdc_acm).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "serial/ComPort.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/drivers/CheckRun.h"
#include "tests/drivers/Plugs.h"

namespace drivers {
namespace {

using namespace serial;
constexpr std::int32_t kNotConnected = static_cast<std::int32_t>(platform::ERROR_DEVICE_NOT_CONNECTED);

const std::string kAdapters[] = {"ftdi_sio", "cdc_acm"};

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The OS error of the component's failure in `call`; 0 when it did not fail.
std::int32_t WinCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EComPort& failure) {
    return failure.WinCode();
  }
  return 0;
}

TEST(UnplugOnDrivers, AnUnplugMidReadAndMidEventWaitFailsEveryCallAndCloseIsQuick) {
  for (const std::string& driver : kAdapters) {
    SCOPED_TRACE(driver);
    Adapter adapter(driver);
    const std::string tty = LineOf(driver).device;
    ASSERT_FALSE(tty.empty());
    TComPort port{nullptr};
    port.SetPort(Wide(tty));
    port.SetEvents({evRxChar, evError, evCTS, evDSR});
    port.SetSyncMethod(smNone);
    TComTimeouts waitForAll;
    waitForAll.SetReadInterval(0);
    port.SetTimeouts(waitForAll);
    port.Open();
    PAsync read = nullptr;
    AllocAsync(read);
    char buffer[16];
    EXPECT_EQ(port.ReadAsync(buffer, sizeof buffer, read), 0);

    ASSERT_TRUE(adapter.Unplug(tty));
    EXPECT_EQ(WinCodeOf([&] { port.WaitForAsync(read); }), kNotConnected);
    FreeAsync(read);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"WriteStr", [&] { port.WriteStr(u"x"); }},
        {"ReadStr",
         [&] {
           String text;
           port.ReadStr(text, 1);
         }},
        {"InputCount", [&] { port.InputCount(); }},
        {"Signals", [&] { port.Signals(); }},
        {"SetDTR", [&] { port.SetDTR(true); }},
        {"ClearBuffer", [&] { port.ClearBuffer(true, true); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(WinCodeOf(call), kNotConnected) << name;
    // The event thread's wait ended with the device; Close joins it, closes the handle and then
    // reports the abort the gone device refused.
    const auto start = Clock::now();
    EXPECT_EQ(WinCodeOf([&] { port.Close(); }), kNotConnected);
    EXPECT_LT(Clock::now() - start, 100ms);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(adapter.Plug().empty());
  }
}

TEST(UnplugOnDrivers, AnUnplugEndsAPendingEventWaitAndReadWithNotConnected) {
  for (const std::string& driver : kAdapters) {
    SCOPED_TRACE(driver);
    Adapter adapter(driver);
    const std::string tty = LineOf(driver).device;
    const std::u16string name = u"\\\\.\\" + Wide(tty);
    const platform::HANDLE device =
        platform::CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                              platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, 0);
    ASSERT_NE(device, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
    platform::COMMTIMEOUTS waitForAll{0, 0, 0, 0, 0};
    ASSERT_TRUE(platform::SetCommTimeouts(device, &waitForAll));
    ASSERT_TRUE(platform::SetCommMask(device, platform::EV_RXCHAR | platform::EV_CTS | platform::EV_DSR));
    platform::OVERLAPPED wait{}, read{};
    wait.hEvent = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
    read.hEvent = platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr);
    platform::DWORD mask = 0, done = 0;
    char buffer[16];
    ASSERT_FALSE(platform::WaitCommEvent(device, &mask, &wait));
    ASSERT_FALSE(platform::ReadFile(device, buffer, sizeof buffer, &done, &read));
    ASSERT_TRUE(adapter.Unplug(tty));
    for (platform::OVERLAPPED* block : {&wait, &read}) {
      EXPECT_EQ(platform::WaitForSingleObject(block->hEvent, 10000), platform::WAIT_OBJECT_0);
      EXPECT_FALSE(platform::GetOverlappedResult(device, block, &done, platform::FALSE));
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
      platform::CloseHandle(block->hEvent);
    }
    platform::CloseHandle(device);
    EXPECT_FALSE(adapter.Plug().empty());
  }
}

TEST(UnplugOnDrivers, VantiroCheckEndsWithinTwoSecondsOfAnUnplugWithThePortFailedVerdict) {
  for (const std::string& driver : kAdapters) {
    SCOPED_TRACE(driver);
    Adapter adapter(driver);
    const std::string tty = LineOf(driver).device;
    ASSERT_FALSE(tty.empty());
    // The far end stays silent: a usb-serial device must get no data while it is removed, and
    // ttyGS0 must be closed for g_serial to unload. vantiro-check waits for its echo meanwhile.
    Clock::time_point gone{};
    const CheckRun run =
        RunCheck({"COM1", "--frames", "1000", "--timeout", "60000", "--json", "--no-progress"}, "COM1=" + tty, [&] {
          std::this_thread::sleep_for(1500ms);
          EXPECT_TRUE(adapter.Unplug(tty));
          gone = Clock::now();
        });
    ASSERT_TRUE(run.report.is_object()) << run.exitCode;
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.report["verdict"], "fail");
    EXPECT_EQ(run.report["result"]["stopped"], "port-failed") << run.report.dump(2);
    EXPECT_NE(run.report["result"]["port_failure"].dump().find("1167"), std::string::npos);
    EXPECT_LT(run.endedAt - gone, 2s);
    std::printf(
        "figure: vantiro-check ended %lld ms after %s's tty vanished\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run.endedAt - gone).count()),
        driver.c_str());
    EXPECT_FALSE(adapter.Plug().empty());
  }
}

// With no udev database in the guest, the COM number of an adapter comes from the number the
// component remembered for its identity (its USB serial number), whatever tty the kernel gives.
TEST(UnplugOnDrivers, AReplugWhileTheOldDescriptorIsHeldKeepsTheComNumber) {
  Adapter adapter("ftdi_sio");
  const std::string tty = LineOf("ftdi_sio").device;
  platform::PortMap::Reload();
  const auto numberOf = [](const std::string& path) {
    for (const auto& [number, target] : platform::PortMap::Current()->Entries()) {
      if (target.name == path) return number;
    }
    return 0u;
  };
  const unsigned number = numberOf(tty);
  ASSERT_NE(number, 0u) << tty;
  const std::u16string name = Wide("\\\\.\\COM" + std::to_string(number));
  const platform::HANDLE held =
      platform::CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                            platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, 0);
  ASSERT_NE(held, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();

  ASSERT_TRUE(adapter.Unplug(tty));
  const std::string renamed = adapter.Plug();
  ASSERT_FALSE(renamed.empty());
  EXPECT_NE(renamed, tty);
  platform::PortMap::Refresh();
  EXPECT_EQ(numberOf(renamed), number) << renamed;
  // The held descriptor still meets the device it had; the number opens the new one.
  platform::DWORD status = 0;
  EXPECT_FALSE(platform::GetCommModemStatus(held, &status));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_DEVICE_NOT_CONNECTED);
  const platform::HANDLE again =
      platform::CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                            platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, 0);
  EXPECT_NE(again, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
  platform::CloseHandle(again);
  platform::CloseHandle(held);
}

}  // namespace
}  // namespace drivers
