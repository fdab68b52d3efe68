/*
 * Runs the Win32 comm calls against the engine's devices on every kind of line, each test opening
 * a device through the fixture and playing the far end of its line. The parameterized tests check
 * read time-outs under COMMTIMEOUTS, write counts, held and aborted output, event waits, writes
 * that run on with nobody waiting, purges, receive-queue overflow, closing, vanished devices,
 * exclusive opening and refused settings. A few tests fix the line: device properties per line,
 * arrivals on a slow tty, line events on a virtual loop-back UART and its ordered log of
 * configuration calls. The suite is instantiated on the four built-in lines.
 */
#include "serial/platform/detail/Comm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "tests/platform/CommDeviceFixture.h"

namespace serial::platform {
namespace {

using namespace testing_support;

// One read scenario: the timeouts to set, bytes queued before the read and bytes sent during it,
// the count asked for, the bytes expected and the shortest time the read may take.
struct ReadCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  const char* before;  // queued before the read starts
  const char* later;   // sent about 30 ms after the read started
  DWORD count;
  const char* expect;
  int atLeastMs;  // the read lasts this long: from its start, or from the later bytes if any
  // The read ends with the first arrival: a UART may hand over the later bytes one at a time, so
  // it holds a leading part of `expect`, at least one byte.
  bool firstArrival = false;
};

TEST_P(CommDeviceTest, ReadTimeOutsAreThoseOfCommTimeouts) {
  // atLeastMs follows from the timeouts. With {0, 10, 20, 0, 0} and a count of 5, the total limit
  // is 10 × 5 + 20 = 70 ms, and when it expires the read returns the two queued bytes. With
  // MAXDWORD, MAXDWORD and a constant, the read returns at once if bytes are queued, and otherwise
  // waits up to the constant for the first one.
  const ReadCase cases[] = {
      {"interval MAXDWORD, no totals: at once with what is queued", {MAXDWORD, 0, 0, 0, 0}, "abcd", "", 10, "abcd", 0},
      {"interval MAXDWORD, no totals, nothing queued", {MAXDWORD, 0, 0, 0, 0}, "", "", 10, "", 0},
      {"first byte within the constant: queued bytes at once",
       {MAXDWORD, MAXDWORD, 2000, 0, 0},
       "xyz",
       "",
       10,
       "xyz",
       0},
      {"first byte within the constant: ends with the first arrival",
       {MAXDWORD, MAXDWORD, 4000, 0, 0},
       "",
       "pq",
       10,
       "pq",
       0,
       true},
      {"first byte within the constant: nothing comes", {MAXDWORD, MAXDWORD, 60, 0, 0}, "", "", 10, "", 60},
      {"total limit cuts the read", {0, 10, 20, 0, 0}, "ab", "", 5, "ab", 70},
      {"no limits: waits for every byte", {0, 0, 0, 0, 0}, "ab", "cd", 4, "abcd", 0},
      {"interval ends the read after the last byte", {40, 0, 0, 0, 0}, "", "klm", 10, "klm", 40},
  };
  // Polls the receive queue until it holds count bytes or ten seconds pass, so a case starts only
  // once its queued bytes have arrived.
  const auto waitQueued = [this](std::size_t count) {
    COMSTAT status{};
    for (const auto until = Clock::now() + 10s; status.cbInQue < count && Clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(ClearCommError(device_, nullptr, &status));
    }
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied first so bytes left by the previous case cannot satisfy this one.
    ASSERT_TRUE(PurgeComm(device_, PURGE_RXCLEAR));
    SetTimeouts(c.timeouts);
    far_->Send(c.before);
    waitQueued(std::strlen(c.before));
    Clock::time_point sentLater{};
    // The later bytes go out about 30 ms into the read. sentLater is written before the send and
    // read only after join, and the join orders the two threads.
    std::thread later([&] {
      std::this_thread::sleep_for(30ms);
      sentLater = Clock::now();
      if (*c.later) far_->Send(c.later);
    });
    const auto start = Clock::now();
    const std::string read = ReadAll(c.count);
    const auto end = Clock::now();
    // A UART may deliver the later bytes one at a time, so only a non-empty leading part of expect
    // is required.
    if (c.firstArrival) {
      EXPECT_FALSE(read.empty());
      EXPECT_EQ(read, std::string(c.expect).substr(0, read.size()));
      // The rest comes all the same: it lands before the next case empties the queue.
      waitQueued(std::strlen(c.expect) - read.size());
    } else {
      EXPECT_EQ(read, c.expect);
    }
    later.join();
    // When later bytes exist the minimum is counted from their send: the 40 ms interval in that
    // case starts with the bytes, not with the read.
    EXPECT_GE(end - (*c.later ? sentLater : start), std::chrono::milliseconds(c.atLeastMs));
  }
}

TEST_P(CommDeviceTest, WritesReachTheFarEndAndReportTheirCount) {
  Block block;
  DWORD done = 0;
  const std::string text = "Tekst Testowy\r\n";
  if (!WriteFile(device_, text.data(), static_cast<DWORD>(text.size()), &done, &block.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(GetOverlappedResult(device_, &block.overlapped, &done, TRUE));
  }
  // The write must report the full count, and the far end must receive exactly those bytes.
  EXPECT_EQ(done, text.size());
  EXPECT_EQ(far_->Receive(text.size(), 5s), text);
}

TEST_P(CommDeviceTest, HeldOutputIsCutByTheWriteTimeOutOrAborted) {
  // Write limit = 1 ms × 8 bytes + 40 ms = 48 ms, which the elapsed time must reach. SETXOFF holds
  // the output, so the write times out having sent nothing.
  SetTimeouts({MAXDWORD, 0, 0, 1, 40});
  ASSERT_TRUE(EscapeCommFunction(device_, SETXOFF));
  const std::string text(8, 'w');
  Block cut;
  DWORD done = 99;
  const auto start = Clock::now();
  ASSERT_FALSE(WriteFile(device_, text.data(), 8, &done, &cut.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(device_, &cut.overlapped, &done, TRUE));
  EXPECT_EQ(done, 0u);
  EXPECT_GE(Clock::now() - start, 48ms);

  // With no write timeouts a held write never ends by itself: a check without waiting finds it
  // still running, and only PURGE_TXABORT ends it, as aborted.
  SetTimeouts({MAXDWORD, 0, 0, 0, 0});
  Block aborted;
  ASSERT_FALSE(WriteFile(device_, text.data(), 8, &done, &aborted.overlapped));
  ASSERT_FALSE(GetOverlappedResult(device_, &aborted.overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  ASSERT_TRUE(PurgeComm(device_, PURGE_TXABORT));
  ASSERT_TRUE(aborted.Ended());
  EXPECT_FALSE(GetOverlappedResult(device_, &aborted.overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  // Output is released, and a zero-byte read must still complete, with no bytes.
  ASSERT_TRUE(EscapeCommFunction(device_, SETXON));
  EXPECT_EQ(ReadAll(0), "");
}

TEST_P(CommDeviceTest, EventWaitCollectsEveryMaskedEventSinceTheLastWait) {
  DCB dcb{};
  ASSERT_TRUE(GetCommState(device_, &dcb));
  // EvtChar makes the arrival of X raise EV_RXFLAG besides EV_RXCHAR.
  dcb.EvtChar = 'X';
  ASSERT_TRUE(SetCommState(device_, &dcb));
  ASSERT_TRUE(SetCommMask(device_, EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY));

  Block block;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(device_, &mask, &block.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  far_->Send("abX");
  ASSERT_TRUE(block.Ended());
  DWORD unused;
  ASSERT_TRUE(GetOverlappedResult(device_, &block.overlapped, &unused, FALSE));
  EXPECT_EQ(mask, EV_RXCHAR | EV_RXFLAG);

  // Events that happen while no wait pends are kept for the next wait.
  DWORD done = 0;
  Block write;
  // The one-byte write draining raises EV_TXEMPTY while no wait pends. The far end's q adds
  // EV_RXCHAR, and its Receive makes sure the written byte has left.
  WriteFile(device_, "z", 1, &done, &write.overlapped);
  ASSERT_TRUE(GetOverlappedResult(device_, &write.overlapped, &done, TRUE));
  far_->Send("q");
  far_->Receive(1, 5s);
  std::this_thread::sleep_for(10ms);
  Block second;
  // The kept events may end this wait at once or soon after; only EV_TXEMPTY is checked because
  // other bits may come with it.
  if (!WaitCommEvent(device_, &mask, &second.overlapped)) {
    ASSERT_TRUE(GetOverlappedResult(device_, &second.overlapped, &unused, TRUE));
  }
  EXPECT_EQ(mask & EV_TXEMPTY, EV_TXEMPTY);

  // A mask change ends a pending wait with an empty mask; a second pending wait is refused.
  ASSERT_TRUE(PurgeComm(device_, PURGE_RXCLEAR));
  // Waits that end at once use up events still kept from before; the loop stops at the first wait
  // that pends.
  while (WaitCommEvent(device_, &mask, &block.overlapped)) {
  }
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  Block refused;
  EXPECT_FALSE(WaitCommEvent(device_, &mask, &refused.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Changing the mask ends the pending wait successfully with an empty mask.
  ASSERT_TRUE(SetCommMask(device_, EV_RXCHAR));
  ASSERT_TRUE(block.Ended());
  EXPECT_TRUE(GetOverlappedResult(device_, &block.overlapped, &unused, FALSE));
  EXPECT_EQ(mask, 0u);
}

// As a driver moves output in the background: a write larger than the device takes at once goes
// on to its end while its caller does not wait for it, as long as some thread waits on the port
// (here for an event, as a component's event thread does).
TEST_P(CommDeviceTest, AWriteNobodyWaitsForGoesOnWhileAnotherThreadWaitsOnThePort) {
  ASSERT_TRUE(SetCommMask(device_, EV_RXCHAR));
  Block eventWait;
  DWORD mask = 0;
  ASSERT_FALSE(WaitCommEvent(device_, &mask, &eventWait.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // However the test ends, the mask is cleared (which ends the wait) before the waiter is joined.
  struct MaskCleared {
    HANDLE device;
    ~MaskCleared() { SetCommMask(device, 0); }
  };
  // The waiter blocks on the event with no limit, as an event thread would.
  std::jthread waiter([&] { eventWait.Ended(INFINITE); });
  const MaskCleared cleared{device_};

  // More than a pty or a virtual line takes at once. A converter's far end reads all the time and
  // loopback sockets grow their buffers to tens of MiB, so there the write may also end at once.
  const std::string bytes(IsNetwork(GetParam()) ? 6 << 20 : 100 * 1024, 'w');
  Block write;
  DWORD done = 0;
  if (!WriteFile(device_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  // The write must finish while this thread only reads at the far end and the other thread sits in
  // the event wait.
  EXPECT_EQ(far_->Receive(bytes.size(), 10s).size(), bytes.size());
  EXPECT_TRUE(write.Ended());

  // Clearing the mask ends the event wait so the waiter can be joined.
  ASSERT_TRUE(SetCommMask(device_, 0));
  waiter.join();
  EXPECT_TRUE(GetOverlappedResult(device_, &write.overlapped, &done, FALSE));
  EXPECT_EQ(done, bytes.size());
}

// Whether the block's transfer has ended, seen without waiting for it (a wait would carry it).
bool Ended(OVERLAPPED& block) {
  // Internal holds ERROR_IO_PENDING while the transfer runs. An acquire load through atomic_ref
  // reads it without GetOverlappedResult, whose wait could itself move the transfer on.
  return std::atomic_ref(block.Internal).load(std::memory_order_acquire) != ERROR_IO_PENDING;
}

bool EndsWithin(OVERLAPPED& block, Clock::duration limit) {
  // Polls every millisecond until the block ends or the limit passes, then reports the final
  // state.
  for (const auto until = Clock::now() + limit; !Ended(block) && Clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  return Ended(block);
}

// A started write runs on alone, as a driver's does: to its end while the far end reads, or to
// its time-out while the line is held, though no thread waits on the port or calls into it.
TEST_P(CommDeviceTest, AWriteThatNoThreadWaitsForRunsToItsEndOrItsTimeOut) {
  // More than the device takes at once: a socket takes up to its send buffer (at most 4 MiB here).
  const std::string bytes(IsNetwork(GetParam()) ? 6 << 20 : 1 << 20, 'w');
  Block write;
  DWORD done = 0;
  // The write must pend because it is larger than the device takes at once. From here no thread
  // calls into the device until the block ends.
  ASSERT_FALSE(WriteFile(device_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &write.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(far_->Receive(bytes.size(), 20s).size(), bytes.size());
  ASSERT_TRUE(EndsWithin(write.overlapped, 10s));
  EXPECT_TRUE(GetOverlappedResult(device_, &write.overlapped, &done, FALSE));
  EXPECT_EQ(done, bytes.size());

  // The held-output case again: 8 bytes time out after 1 × 8 + 40 = 48 ms with nothing sent, this
  // time with no wait on the port.
  SetTimeouts({MAXDWORD, 0, 0, 1, 40});
  ASSERT_TRUE(EscapeCommFunction(device_, SETXOFF));
  Block cut;
  ASSERT_FALSE(WriteFile(device_, bytes.data(), 8, &done, &cut.overlapped));
  ASSERT_TRUE(EndsWithin(cut.overlapped, 10s));
  // Besides the status in the block, its event must be set too.
  EXPECT_TRUE(cut.Ended(0));
  EXPECT_TRUE(GetOverlappedResult(device_, &cut.overlapped, &done, FALSE));
  EXPECT_EQ(done, 0u);
}

// As a driver receives whatever transfer runs: a writer whose far end answers everything does not
// wait for room that only its own reading of the answer would make.
TEST_P(CommDeviceTest, AWriteGoesOnWhileTheFarEndEchoesIntoTheQueue) {
  const std::size_t size = 256 * 1024;
  // A 1 MiB receive queue holds the whole 256 KiB echo, so no echoed byte has to be read before
  // the write can finish; the 20 s write limit bounds any stall.
  ASSERT_TRUE(SetupComm(device_, 1 << 20, 4096));
  SetTimeouts({MAXDWORD, 0, 0, 0, 20000});
  std::atomic<bool> stop{false};
  // Sends back whatever the far end receives, polling in 1 ms slices until stop is set.
  std::thread echo([&] {
    while (!stop) {
      const std::string got = far_->Receive(4096, 1ms);
      if (!got.empty()) far_->Send(got);
    }
  });
  const std::string bytes(size, 'e');
  Block write;
  DWORD done = 0;
  if (!WriteFile(device_, bytes.data(), static_cast<DWORD>(size), &done, &write.overlapped)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(GetOverlappedResult(device_, &write.overlapped, &done, TRUE));
  }
  EXPECT_EQ(done, size);
  std::string back;
  // Under the fixture's read timeouts each ReadAll returns at once with what is queued; the loop
  // gathers the echo for up to ten seconds.
  for (const auto until = Clock::now() + 10s; back.size() < size && Clock::now() < until;) {
    const std::string got = ReadAll(static_cast<DWORD>(size));
    if (got.empty()) std::this_thread::sleep_for(1ms);
    back += got;
  }
  stop = true;
  echo.join();
  EXPECT_EQ(back, bytes);
}

TEST_P(CommDeviceTest, PurgeAbortsAndClears) {
  // All-zero timeouts make a read wait for its full count, so the 8-byte read pends until it is
  // aborted.
  SetTimeouts({0, 0, 0, 0, 0});
  Block read;
  char buffer[8];
  DWORD done = 0;
  ASSERT_FALSE(ReadFile(device_, buffer, sizeof buffer, &done, &read.overlapped));
  ASSERT_TRUE(PurgeComm(device_, PURGE_RXABORT));
  ASSERT_TRUE(read.Ended());
  EXPECT_FALSE(GetOverlappedResult(device_, &read.overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  far_->Send("queued");
  std::this_thread::sleep_for(20ms);
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(device_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 6u);
  // A purge with no flags succeeds and does nothing; PURGE_RXCLEAR then empties the six queued
  // bytes.
  ASSERT_TRUE(PurgeComm(device_, 0));
  ASSERT_TRUE(PurgeComm(device_, PURGE_RXCLEAR));
  ASSERT_TRUE(ClearCommError(device_, nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  // 0x10 is not a PURGE_ flag, so the call is refused.
  EXPECT_FALSE(PurgeComm(device_, 0x10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(CommDeviceTest, BytesBeyondTheReceiveQueueAreLostAndReported) {
  // A 16-byte receive queue against 40 bytes: 16 are kept and the other 24 are lost and flagged
  // CE_RXOVER, which ClearCommError reports once and then clears.
  ASSERT_TRUE(SetupComm(device_, 16, 16));
  far_->Send(std::string(40, 'o'));
  std::this_thread::sleep_for(20ms);
  DWORD errors = 0;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(device_, &errors, &status));
  EXPECT_EQ(status.cbInQue, 16u);
  EXPECT_EQ(errors & CE_RXOVER, CE_RXOVER);
  ASSERT_TRUE(ClearCommError(device_, &errors, &status));
  EXPECT_EQ(errors, 0u);
}

TEST_P(CommDeviceTest, AReadInFlightTakesBytesBeyondTheQueueSize) {
  // A read pending for all 62 bytes takes arrivals directly rather than through the 16-byte queue,
  // so nothing is lost and no error is recorded.
  ASSERT_TRUE(SetupComm(device_, 16, 16));
  SetTimeouts({0, 0, 0, 0, 0});
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::thread sender([&] {
    std::this_thread::sleep_for(10ms);
    far_->Send(text);
  });
  EXPECT_EQ(ReadAll(static_cast<DWORD>(text.size())), text);
  sender.join();
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(device_, &errors, nullptr));
  EXPECT_EQ(errors, 0u);
}

TEST_P(CommDeviceTest, ClosingCompletesPendingTransfersAsAborted) {
  SetTimeouts({0, 0, 0, 0, 0});
  ASSERT_TRUE(SetCommMask(device_, EV_RXCHAR));
  Block read, wait;
  char buffer[4];
  DWORD done = 0, mask = 0;
  // Both transfers pend: the read waits for four bytes under all-zero timeouts, and the wait waits
  // for a character.
  ASSERT_FALSE(ReadFile(device_, buffer, sizeof buffer, &done, &read.overlapped));
  ASSERT_FALSE(WaitCommEvent(device_, &mask, &wait.overlapped));
  ASSERT_TRUE(CloseHandle(device_));
  // The handle value is kept for the checks below, and device_ is reset so TearDown does not close
  // it a second time.
  const HANDLE closed = device_;
  device_ = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(read.Ended());
  ASSERT_TRUE(wait.Ended());
  // The outcome lives in the block: the closed handle still reads it, waiting or not.
  for (OVERLAPPED* block : {&read.overlapped, &wait.overlapped}) {
    for (const BOOL waits : {FALSE, TRUE}) {
      SetLastError(0);
      EXPECT_FALSE(GetOverlappedResult(closed, block, &done, waits));
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    }
  }
  // A call that needs the device itself fails on the closed handle.
  EXPECT_FALSE(PurgeComm(closed, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A block that still runs was never the closed handle's.
  OVERLAPPED running{};
  // A block still marked as running cannot belong to the closed handle, so the call fails as an
  // invalid handle instead of reporting a transfer.
  running.Internal = ERROR_IO_PENDING;
  EXPECT_FALSE(GetOverlappedResult(closed, &running, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(CommDeviceTest, AVanishedDeviceFailsEveryCallAndPendingTransfer) {
  SetTimeouts({0, 0, 0, 0, 0});
  Block read;
  char buffer[4];
  DWORD done = 0;
  ASSERT_FALSE(ReadFile(device_, buffer, sizeof buffer, &done, &read.overlapped));
  // Vanishing fails the pending read and each later call with ERROR_DEVICE_NOT_CONNECTED.
  far_->Vanish();
  EXPECT_FALSE(GetOverlappedResult(device_, &read.overlapped, &done, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  COMSTAT status;
  EXPECT_FALSE(ClearCommError(device_, nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // The read's block is reused; the write fails before it starts.
  EXPECT_FALSE(WriteFile(device_, "x", 1, &done, &read.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// Each call below reaches the device; made first after it vanished, it must not report success.
TEST_P(CommDeviceTest, TheFirstCallToMeetAVanishedDeviceFailsAsNotConnected) {
  struct Case {
    const char* name;
    std::function<BOOL(HANDLE)> call;
  } cases[] = {
      {"GetCommModemStatus",
       [](HANDLE d) {
         DWORD status = 0;
         return GetCommModemStatus(d, &status);
       }},
      {"PurgeComm input", [](HANDLE d) { return PurgeComm(d, PURGE_RXCLEAR); }},
      {"PurgeComm output", [](HANDLE d) { return PurgeComm(d, PURGE_TXCLEAR); }},
      {"EscapeCommFunction SETDTR", [](HANDLE d) { return EscapeCommFunction(d, SETDTR); }},
      {"EscapeCommFunction SETXOFF", [](HANDLE d) { return EscapeCommFunction(d, SETXOFF); }},
      {"EscapeCommFunction SETBREAK", [](HANDLE d) { return EscapeCommFunction(d, SETBREAK); }},
      {"TransmitCommChar", [](HANDLE d) { return TransmitCommChar(d, 'x'); }},
      {"SetCommState",
       [](HANDLE d) {
         DCB dcb{};
         return GetCommState(d, &dcb) && SetCommState(d, &dcb);
       }},
      {"SetCommMask with line events", [](HANDLE d) { return SetCommMask(d, EV_CTS | EV_DSR); }},
      {"ClearCommError",
       [](HANDLE d) {
         COMSTAT status{};
         return ClearCommError(d, nullptr, &status);
       }},
      {"WriteFile",
       [](HANDLE d) {
         Block block;
         DWORD done = 0;
         if (WriteFile(d, "x", 1, &done, &block.overlapped)) return TRUE;
         if (GetLastError() != ERROR_IO_PENDING) return FALSE;
         return GetOverlappedResult(d, &block.overlapped, &done, TRUE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh far end and device for each case, so each call is the first to meet the vanished
    // device.
    const auto far = MakeFarEnd(GetParam());
    const HANDLE device = OpenDevice(*far);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    far->Vanish();
    // Cleared so an error code left by an earlier call cannot pass the check.
    SetLastError(0);
    EXPECT_FALSE(c.call(device));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(device);
  }
}

TEST_P(CommDeviceTest, ASecondOpenerIsRefused) {
  // The fixture's handle is still open with share mode 0, so a second open with the same flags is
  // refused.
  EXPECT_EQ(CreateFileW(far_->DeviceName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_P(CommDeviceTest, SettingsTheDeviceCannotTakeChangeNothing) {
  // The state is read once; each spoiled copy must be refused and leave this state unchanged byte
  // for byte.
  DCB good{};
  ASSERT_TRUE(GetCommState(device_, &good));
  // The state read back holds 8 data bits, which is why 1.5 stop bits is refused in that case.
  struct Case {
    const char* name;
    void (*spoil)(DCB&);
  } cases[] = {
      {"byte size 4", [](DCB& d) { d.ByteSize = 4; }},
      {"byte size 9", [](DCB& d) { d.ByteSize = 9; }},
      {"parity 7", [](DCB& d) { d.Parity = 7; }},
      {"stop bits 3", [](DCB& d) { d.StopBits = 3; }},
      {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
      {"DCBlength wrong", [](DCB& d) { d.DCBlength = 12; }},
      {"rate 0", [](DCB& d) { d.BaudRate = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DCB bad = good;
    c.spoil(bad);
    SetLastError(0);
    EXPECT_FALSE(SetCommState(device_, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB now{};
    ASSERT_TRUE(GetCommState(device_, &now));
    EXPECT_EQ(std::memcmp(&now, &good, sizeof now), 0);
  }
  // Queue sizes of zero, and an input size of 0xFFFFFFFE, are refused.
  for (const auto& [in, out] : {std::pair<DWORD, DWORD>{0, 1024}, {1024, 0}, {0xFFFFFFFE, 1024}}) {
    EXPECT_FALSE(SetupComm(device_, in, out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  Block block;
  DWORD done;
  // Null buffers, a missing OVERLAPPED on the overlapped handle and an unknown escape code are
  // each refused.
  EXPECT_FALSE(ReadFile(device_, nullptr, 4, &done, &block.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WriteFile(device_, nullptr, 4, &done, &block.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFile(device_, &done, 4, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(EscapeCommFunction(device_, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD mask;
  ASSERT_TRUE(SetCommMask(device_, 0));
  // With the mask cleared there is nothing to wait for, so the wait is refused.
  EXPECT_FALSE(WaitCommEvent(device_, &mask, &block.overlapped));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Whether the modem lines can be read at all: a pty and a raw socket have none; the virtual
// UART has them all and an rfc2217 converter reports them.
TEST(CommDeviceProperties, TellWhetherTheDeviceReadsItsModemLines) {
  const std::pair<Line, bool> cases[] = {
      {Line::Virtual, true}, {Line::Pty, false}, {Line::Tcp, false}, {Line::Rfc2217, true}};
  for (const auto& [line, reads] : cases) {
    const auto far = MakeFarEnd(line);
    const HANDLE device = OpenDevice(*far);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    COMMPROP properties{};
    ASSERT_TRUE(GetCommProperties(device, &properties));
    // wPacketLength reports the size of the whole structure.
    EXPECT_EQ(properties.wPacketLength, sizeof(COMMPROP));
    // The line's enum value is streamed so a failure shows which case it was.
    EXPECT_EQ(properties.dwProvCapabilities & (PCF_RTSCTS | PCF_DTRDSR | PCF_RLSD),
              reads ? PCF_RTSCTS | PCF_DTRDSR | PCF_RLSD : 0u)
        << static_cast<int>(line);
    EXPECT_FALSE(GetCommProperties(device, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(device);
  }
}

// Line events need lines: only the virtual UART has them (a loop-back plug here).
// Right after a look emptied a tty the engine reports input without looking again (a UART's
// driver, too, learns of a character late), but only for a moment, however slow the line: with
// nobody waiting, queries alone still see what arrives.
TEST(CommDeviceOnATty, QueriesAloneSeeArrivalsAfterTheDeviceWasEmptied) {
  PtyFarEnd far;
  const HANDLE device = OpenDevice(far);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(device, &dcb));
  // At 110 baud the line is as slow as it gets, and queries alone must still find each arrival.
  dcb.BaudRate = 110;
  ASSERT_TRUE(SetCommState(device, &dcb));
  // Two rounds, each starting with an empty queue: send, poll ClearCommError until all bytes are
  // counted, then purge for the next round.
  for (const std::string bytes : {"abc", "defg"}) {
    COMSTAT status{};
    ASSERT_TRUE(ClearCommError(device, nullptr, &status));
    ASSERT_EQ(status.cbInQue, 0u);
    far.Send(bytes);
    const auto until = Clock::now() + 5s;
    while (status.cbInQue < bytes.size() && Clock::now() < until) {
      std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(ClearCommError(device, nullptr, &status));
    }
    EXPECT_EQ(status.cbInQue, bytes.size());
    ASSERT_TRUE(PurgeComm(device, PURGE_RXCLEAR));
  }
  CloseHandle(device);
}

TEST(CommDeviceLineEvents, EachLineChangeOrErrorEndsTheEventWaitWithItsEvent) {
  // On the loop-back plug, RTS feeds CTS, and DTR feeds DSR and RLSD. Ring, framing errors, breaks
  // and received bytes come through the control, and errors is what ClearCommError must report
  // afterwards.
  struct Case {
    const char* name;
    DWORD mask;
    std::function<void(HANDLE, VirtualPortControl&)> cause;
    DWORD expect;
    DWORD errors;
  } cases[] = {
      {"RTS raises CTS", EV_CTS, [](HANDLE d, VirtualPortControl&) { EscapeCommFunction(d, SETRTS); }, EV_CTS, 0},
      {"DTR raises DSR and RLSD", EV_DSR | EV_RLSD,
       [](HANDLE d, VirtualPortControl&) { EscapeCommFunction(d, SETDTR); }, EV_DSR | EV_RLSD, 0},
      {"ring", EV_RING, [](HANDLE, VirtualPortControl& c) { c.RaiseRing(true); }, EV_RING, 0},
      {"framing error", EV_ERR, [](HANDLE, VirtualPortControl& c) { c.InjectFramingError(); }, EV_ERR, CE_FRAME},
      {"break", EV_BREAK | EV_ERR, [](HANDLE, VirtualPortControl& c) { c.InjectBreak(); }, EV_BREAK, CE_BREAK},
      {"receive queue 80 % full", EV_RX80FULL,
       [](HANDLE, VirtualPortControl& c) {
         const BYTE bytes[8] = {};
         c.InjectReceived(bytes);
       },
       EV_RX80FULL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh loop-back for each case, so no line state or error carries over.
    VirtualPorts::RemoveAll();
    auto control = VirtualPorts::Control("loopback");
    ASSERT_TRUE(control);
    control->SetInstant(true);
    const HANDLE device = CreateFileW(u"\\\\.\\virtual:loopback", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // With 10-byte queues, injecting 8 bytes reaches 80 % of the receive queue and raises
    // EV_RX80FULL.
    ASSERT_TRUE(SetupComm(device, 10, 10));
    ASSERT_TRUE(SetCommMask(device, c.mask));
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD mask = 0, unused = 0;
    ASSERT_FALSE(WaitCommEvent(device, &mask, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    c.cause(device, *control);
    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &unused, FALSE));
    // Other events may come with the expected ones, so only the expected bits are checked.
    EXPECT_EQ(mask & c.expect, c.expect);
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(device, &errors, nullptr));
    EXPECT_EQ(errors, c.errors);
    CloseHandle(overlapped.hEvent);
    CloseHandle(device);
  }
}

TEST(CommDeviceLineEvents, TheVirtualUartLogsEveryConfigurationCallInOrder) {
  // All virtual ports are removed first, so the log holds only this test's calls.
  VirtualPorts::RemoveAll();
  const HANDLE device = CreateFileW(u"\\\\.\\virtual:loopback", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, 0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.Flags = DCB_fBinary;
  dcb.XonLim = dcb.XoffLim = 256;
  dcb.ByteSize = 8;
  const COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 100, 1000};
  ASSERT_TRUE(SetupComm(device, 1024, 1024));
  ASSERT_TRUE(SetCommState(device, &dcb));
  ASSERT_TRUE(SetCommTimeouts(device, &timeouts));
  ASSERT_TRUE(SetCommMask(device, EV_RXCHAR | EV_ERR));
  ASSERT_TRUE(EscapeCommFunction(device, SETDTR));
  ASSERT_TRUE(PurgeComm(device, 0));
  ASSERT_TRUE(TransmitCommChar(device, 'A'));
  CloseHandle(device);
  // The log outlives the close and lists each configuration call with its arguments: 28 is
  // sizeof(DCB), 0x81 is EV_RXCHAR | EV_ERR, 5 is SETDTR and 65 is 'A'.
  EXPECT_EQ(VirtualPorts::Control("loopback")->CallLog(),
            (std::vector<std::string>{
                "SetupComm(1024, 1024)",
                "SetCommState(DCBlength=28, BaudRate=9600, Flags=0x00000001, XonLim=256, XoffLim=256, ByteSize=8, "
                "Parity=0, StopBits=0, XonChar=0, XoffChar=0, ErrorChar=0, EofChar=0, EvtChar=0)",
                "SetCommTimeouts(ReadIntervalTimeout=4294967295, ReadTotalTimeoutMultiplier=0, "
                "ReadTotalTimeoutConstant=0, WriteTotalTimeoutMultiplier=100, WriteTotalTimeoutConstant=1000)",
                "SetCommMask(0x00000081)",
                "EscapeCommFunction(5)",
                "PurgeComm(0x00000000)",
                "TransmitCommChar(65)",
            }));
}

// Only the four built-in lines run here; lines added through OtherLines() are instantiated by the
// program that registers them.
INSTANTIATE_TEST_SUITE_P(Lines, CommDeviceTest, testing::Values(Line::Virtual, Line::Pty, Line::Tcp, Line::Rfc2217),
                         LineName);

}  // namespace
}  // namespace serial::platform
