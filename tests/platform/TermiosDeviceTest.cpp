/*
 * Tests the termios back end against a pseudo-terminal: the slave side is opened as the device and
 * the test plays the far end through the master, so every byte, setting and hang-up can be checked
 * from the other side. Waits follow the engine's path: ask WhatToWaitFor for a descriptor and
 * events, poll it, then call Receive or Transmit. Failures are read as Windows-style last errors,
 * and each check clears the code first with SetLastError(0) so a code left by an earlier call
 * cannot satisfy it. The fixture opens the device in SetUp, so every fixture test starts while
 * holding the tty.
 */
#include "serial/platform/devices/TermiosDevice.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/devices/TermiosSettings.h"
#include "tests/platform/LineSettings.h"
#include "tests/support/PtyPair.h"

namespace serial::platform {
namespace {

using serial::testing_support::PtyPair;

// The span points into text without copying, so text must outlive its use; a temporary string
// passed in lives until the end of the full expression, which covers one Transmit call.
std::span<const BYTE> Bytes(const std::string& text) {
  return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

// Waits as the engine would: on what the device names, for at most `limit` (a hang guard).
bool WaitReady(CommBackend& device, bool input, bool output,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // A negative descriptor means nothing can ever become ready, as after a hang-up, so the wait
  // reports false at once instead of sleeping until the limit.
  const WaitDriver::Need need = device.WhatToWaitFor(input, output);
  if (need.fd < 0) return false;
  pollfd entry{need.fd, need.events, 0};
  // The deadline is fixed once before the loop, so a retry after EINTR waits only for what is left
  // of the limit instead of starting the full limit again.
  const Deadline deadline = Deadline::After(limit);
  for (;;) {
    const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
    // poll gives 0 on timeout and the number of ready entries otherwise; only -1 goes on to the
    // errno check.
    if (ready >= 0) return ready > 0;
    // A signal that interrupts poll causes a retry; any other failure is reported as not ready.
    if (errno != EINTR) return false;
  }
}

// Stops early when a wait times out or Receive fails, so the result can be shorter than count. A
// Receive of 0 loops back to wait again. One Receive can take up to 256 bytes, so the result can
// also be longer than count.
std::string ReceiveBytes(CommBackend& device, std::size_t count) {
  std::string received;
  BYTE buffer[256];
  while (received.size() < count && WaitReady(device, true, false)) {
    const ssize_t got = device.Receive(buffer);
    if (got < 0) break;
    received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  return received;
}

// Each entry of /proc/self/task is one thread of this process, so comparing two counts shows
// whether a call started a thread.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

class TermiosDeviceTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp stops the test before its body runs, so the test bodies use device
  // without a null check.
  void SetUp() override {
    ASSERT_TRUE(pty.Valid());
    device = OpenTermiosDevice(pty.SlavePath());
    ASSERT_NE(device, nullptr) << "error " << GetLastError();
  }

  // Declared before device, so device is destroyed first and the slave is released while the
  // master still exists.
  PtyPair pty;
  std::unique_ptr<CommBackend> device;
};

// mkstemp gives a path that surely exists but is not a tty. Together with /dev/null, it shows that
// an existing non-tty path fails with a different code from a missing path.
TEST(TermiosDeviceOpen, FailsWithTheWindowsErrorOfTheCause) {
  char regular[] = "/tmp/vantiro-termios-XXXXXX";
  const int file = ::mkstemp(regular);
  ASSERT_GE(file, 0);
  ::close(file);
  const struct {
    std::string path;
    DWORD error;
  } cases[] = {
      {"/dev/vantiro-no-such-tty", ERROR_FILE_NOT_FOUND},
      {regular, ERROR_INVALID_FUNCTION},
      {"/dev/null", ERROR_INVALID_FUNCTION},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(OpenTermiosDevice(c.path), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  ::unlink(regular);
}

// While the fixture holds the slave, a second open must fail with ERROR_ACCESS_DENIED both in this
// process and in another process, and an open must succeed once the holder is released.
TEST_F(TermiosDeviceTest, HoldsTheTtyAgainstEveryOtherOpenerUntilReleased) {
  SetLastError(0);
  EXPECT_EQ(OpenTermiosDevice(pty.SlavePath()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child cannot report through gtest, so it returns its result as its exit status: 0 for
  // success, otherwise the error code. Only the low 8 bits of that code survive for the parent's
  // comparison. _exit skips the exit handlers and static destructors the child copied from the
  // parent.
  if (child == 0) {
    const bool opened = OpenTermiosDevice(pty.SlavePath()) != nullptr;
    ::_exit(opened ? 0 : static_cast<int>(GetLastError()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(static_cast<DWORD>(WEXITSTATUS(status)), ERROR_ACCESS_DENIED) << "other process";

  // The reset must come before the open. Assigning the new result directly would open while the
  // old device still held the tty, and that open would fail.
  device.reset();
  device = OpenTermiosDevice(pty.SlavePath());
  EXPECT_NE(device, nullptr) << "reopen after release, error " << GetLastError();
}

TEST_F(TermiosDeviceTest, MovesRawBytesBothWays) {
  // The length 14 is passed explicitly so the embedded NUL does not end the string. The mix of
  // line ends, control bytes, a NUL and a high byte would be changed or dropped if any translation
  // or flow control were left on.
  const std::string out("line\r\n\x03\x11\x13\x7f\xff\0end", 14);
  EXPECT_EQ(device->Transmit(Bytes(out)), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(pty.Read(out.size()), out);

  BYTE buffer[16];
  // Receive returns 0 rather than blocking when no byte is waiting.
  EXPECT_EQ(device->Receive(buffer), 0) << "nothing has come";
  const std::string in("\r\n\x04\x1a\x13\x11\0\xff", 8);
  ASSERT_TRUE(pty.Write(in));
  EXPECT_EQ(ReceiveBytes(*device, in.size()), in);
  EXPECT_EQ(device->OutputQueued(), 0u);
}

// Chunks are fed until Transmit takes 0, which shows that it never blocks on a full kernel buffer.
// The 1000-round cap, about 4 MB, turns a pty that never fills into a failure instead of an
// endless loop.
TEST_F(TermiosDeviceTest, TransmitTakesNothingWhileTheKernelIsFullAndResumes) {
  const std::string chunk(4096, 'f');
  std::size_t taken = 0;
  ssize_t last = 1;
  for (int i = 0; i < 1000 && last > 0; ++i) {
    last = device->Transmit(Bytes(chunk));
    ASSERT_GE(last, 0);
    taken += static_cast<std::size_t>(last);
  }
  ASSERT_EQ(last, 0) << "the pty never filled";
  EXPECT_EQ(pty.Read(taken), std::string(taken, 'f'));
  // Once the master has read everything back there is room again, and the device must both report
  // writable through its own wait and take more bytes.
  ASSERT_TRUE(WaitReady(*device, false, true));
  EXPECT_GT(device->Transmit(Bytes(chunk)), 0);
}

// After SETXOFF, Transmit takes nothing and TransmitImmediate fails with ERROR_NOT_READY instead
// of queueing. After SETXON the master reads exactly "free!", so "held" was never queued and the
// immediate byte follows the normal ones in order.
TEST_F(TermiosDeviceTest, SetXoffHoldsOutputUntilSetXon) {
  ASSERT_TRUE(device->Escape(SETXOFF));
  EXPECT_EQ(device->Transmit(Bytes("held")), 0);
  SetLastError(0);
  EXPECT_FALSE(device->TransmitImmediate('!'));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  ASSERT_TRUE(device->Escape(SETXON));
  EXPECT_EQ(device->Transmit(Bytes("free")), 4);
  EXPECT_TRUE(device->TransmitImmediate('!'));
  EXPECT_EQ(pty.Read(5), "free!");
}

// The master closes with unread bytes still in it. The hang-up must wake a waiter; after that
// every call fails with ERROR_DEVICE_NOT_CONNECTED, and the device marks itself Gone.
TEST_F(TermiosDeviceTest, FarEndClosedMakesEveryCallFailAndNothingStaysReady) {
  ASSERT_TRUE(pty.Write("lost"));
  pty.CloseMaster();
  ASSERT_TRUE(WaitReady(*device, true, false)) << "a hang-up wakes a waiter";

  BYTE buffer[16];
  SetLastError(0);
  EXPECT_EQ(device->Receive(buffer), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(device->Gone());

  // A second Receive fails the same way, so the failed state persists after the first error is
  // reported.
  SetLastError(0);
  EXPECT_EQ(device->Receive(buffer), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_EQ(device->Transmit(Bytes("x")), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_FALSE(device->TransmitImmediate('x'));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_FALSE(device->SetState(MakeDcb(9600)));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  SetLastError(0);
  EXPECT_FALSE(device->Escape(SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);

  // Once the device is gone, WhatToWaitFor offers no descriptor and no deadline. Queries then read
  // 0, and the purge and watch calls must return without failing.
  const WaitDriver::Need need = device->WhatToWaitFor(true, true);
  EXPECT_EQ(need.fd, -1);
  EXPECT_TRUE(need.deadline.IsNever());
  EXPECT_EQ(device->ModemStatus(), 0u);
  EXPECT_EQ(device->TakeLineErrors(), 0u);
  EXPECT_EQ(device->OutputQueued(), 0u);
  device->PurgeInput();
  device->PurgeOutput();
  device->WatchModemLines(true);
}

// A hang-up is detected by Transmit alone too, with no Receive or wait beforehand.
TEST_F(TermiosDeviceTest, FarEndClosedIsFoundByTransmitToo) {
  pty.CloseMaster();
  SetLastError(0);
  EXPECT_EQ(device->Transmit(Bytes("x")), -1);
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(device->Gone());
  EXPECT_EQ(device->WhatToWaitFor(false, true).fd, -1);
}

// The block asks for a nonstandard rate, 7 bits, mark parity, two stop bits, own XON/XOFF
// characters and extra raw flag bits. The master reads back what the slave was set to.
TEST_F(TermiosDeviceTest, SetStateTakesAnyRateAndEverySettingAPtyKeeps) {
  DCB dcb =
      MakeDcb(250000, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | DCB_fParity | DCB_fOutX | DCB_fInX | 0x2000 | 0x0010);
  dcb.ByteSize = 7;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonChar = 'Q';
  dcb.XoffChar = 'S';
  ASSERT_TRUE(device->SetState(dcb)) << "error " << GetLastError();

  // The master reads the slave's settings.
  Termios2 settings{};
  ASSERT_TRUE(GetTermios2(pty.Master(), settings));
  EXPECT_EQ(settings.c_ospeed, 250000u);
  EXPECT_EQ(settings.c_ispeed, 250000u);
  // The expected value is computed from the settings as read back, so fields the block does not
  // decide compare equal to themselves and only the block's own effects are checked.
  const std::optional<Termios2> expected = TermiosFromDcb(settings, dcb);
  ASSERT_TRUE(expected.has_value());
  // A pty forces parity off and 8 bits; everything else must be as asked.
  const std::uint32_t forced = PARENB | CSIZE;
  EXPECT_EQ(settings.c_cflag & ~forced, expected->c_cflag & ~forced);
  EXPECT_EQ(settings.c_iflag, expected->c_iflag);
  EXPECT_EQ(settings.c_cc[VSTART], 'Q');
  EXPECT_EQ(settings.c_cc[VSTOP], 'S');

  // A later block with a standard rate must replace the custom rate, not add to it.
  ASSERT_TRUE(device->SetState(MakeDcb(9600)));
  ASSERT_TRUE(GetTermios2(pty.Master(), settings));
  EXPECT_EQ(settings.c_ospeed, 9600u);
}

// A byte size of 9 is refused with ERROR_INVALID_PARAMETER, and the line keeps its earlier 57600
// settings, so SetState validates the block before it applies anything.
TEST_F(TermiosDeviceTest, SetStateRefusesABlockNoTtyCanTakeAndChangesNothing) {
  ASSERT_TRUE(device->SetState(MakeDcb(57600)));
  Termios2 before{};
  ASSERT_TRUE(GetTermios2(pty.Master(), before));

  DCB bad = MakeDcb(115200);
  bad.ByteSize = 9;
  SetLastError(0);
  EXPECT_FALSE(device->SetState(bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  Termios2 after{};
  ASSERT_TRUE(GetTermios2(pty.Master(), after));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_ospeed, 57600u);
}

TEST_F(TermiosDeviceTest, LinesAPtyLacksAreAcceptedAndReadAsOff) {
  // A pty has no modem lines, yet each of these escapes must succeed; codes outside this set, such
  // as 0, 7, 10 and all bits set, fail with ERROR_INVALID_PARAMETER.
  for (DWORD code : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK, SETXOFF, SETXON}) {
    EXPECT_TRUE(device->Escape(code)) << code << " error " << GetLastError();
  }
  for (DWORD code : {0u, 7u, 10u, 0xFFFFFFFFu}) {
    SetLastError(0);
    EXPECT_FALSE(device->Escape(code)) << code;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << code;
  }
  EXPECT_EQ(device->ModemStatus(), 0u);
  EXPECT_EQ(device->TakeLineErrors(), 0u);
  // A block that asks for extra raw flag bits must still be accepted on a pty, and none of these
  // calls may mark the device Gone.
  EXPECT_TRUE(device->SetState(MakeDcb(9600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | 0x0010 | 0x1000)));
  EXPECT_FALSE(device->Gone());
}

// Turning modem-line watching on, off and on again must leave the thread count unchanged, and the
// sink must never be called.
TEST_F(TermiosDeviceTest, WatchingModemLinesOfAPtyStartsNoThread) {
  std::atomic<int> reports{0};
  device->SetActivitySink([&reports] { ++reports; });
  const std::size_t threads = ThreadCount();
  device->WatchModemLines(true);
  EXPECT_EQ(ThreadCount(), threads);
  device->WatchModemLines(false);
  device->WatchModemLines(true);
  EXPECT_EQ(ThreadCount(), threads);
  // The device is destroyed before the count is read, so any call made during teardown would be
  // counted.
  device.reset();
  EXPECT_EQ(reports, 0);
}

TEST_F(TermiosDeviceTest, PurgeInputDropsWhatHasArrived) {
  ASSERT_TRUE(pty.Write("stale"));
  // This wait makes sure "stale" has reached the slave before the purge; otherwise the bytes could
  // arrive after PurgeInput and be read by the Receive below.
  ASSERT_TRUE(WaitReady(*device, true, false));
  device->PurgeInput();
  BYTE buffer[16];
  EXPECT_EQ(device->Receive(buffer), 0);
  // PurgeOutput must not disturb input that arrives later.
  device->PurgeOutput();
  ASSERT_TRUE(pty.Write("new"));
  EXPECT_EQ(ReceiveBytes(*device, 3), "new");
}

}  // namespace
}  // namespace serial::platform
