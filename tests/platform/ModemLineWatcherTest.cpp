#include "serial/platform/devices/ModemLineWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "serial/platform/detail/UniqueFd.h"
#include "tests/support/PtyPair.h"

namespace serial::platform {
namespace {

using serial::testing_support::PtyPair;

// A stand-in for a tty's modem-line wait that a test can drive: each byte written into a
// blocking pipe is one change; the pipe's write end closing is a device that went away.
int ReadOneChange(int fd) {
  char change = 0;
  const ssize_t count = ::read(fd, &change, 1);
  if (count == 1) return 0;
  if (count == 0) errno = EIO;
  return -1;
}

struct ChangePipe {
  ChangePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      readEnd.Reset(ends[0]);
      writeEnd.Reset(ends[1]);
    }
  }
  bool Change() const { return ::write(writeEnd.Get(), "c", 1) == 1; }

  UniqueFd readEnd;
  UniqueFd writeEnd;
};

class Reports {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until `count` reports have come, for at most a hang guard.
  bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Destroys the watcher on another thread and says whether that ended within the hang guard;
// if not, a change releases the stuck wait so the test can end.
bool DestroyPromptly(std::unique_ptr<ModemLineWatcher> watcher, const ChangePipe& pipe) {
  auto done = std::async(std::launch::async, [w = std::move(watcher)]() mutable { w.reset(); });
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  pipe.Change();
  return false;
}

TEST(ModemLineWatcher, ReportsEachChangeWhileWatchingAndResumesAfterAPause) {
  ChangePipe pipe;
  Reports reports;
  auto watcher = ModemLineWatcher::Start(pipe.readEnd.Get(), &ReadOneChange, [&reports] { reports.Add(); });
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(pipe.Change());
  ASSERT_TRUE(reports.WaitFor(1));
  ASSERT_TRUE(pipe.Change());
  ASSERT_TRUE(reports.WaitFor(2));

  watcher->SetWatching(false);
  watcher->SetWatching(true);
  ASSERT_TRUE(pipe.Change());
  EXPECT_TRUE(reports.WaitFor(3));
  EXPECT_TRUE(watcher->Alive());
  EXPECT_TRUE(DestroyPromptly(std::move(watcher), pipe));
}

TEST(ModemLineWatcher, StoppingInterruptsAWaitThatNeverEnds) {
  // Many quick starts and stops: some stops land between the thread's check of its state and
  // its entry into the wait, which a plain signal would miss.
  for (int round = 0; round < 200; ++round) {
    ChangePipe pipe;
    auto watcher = ModemLineWatcher::Start(pipe.readEnd.Get(), &ReadOneChange, [] {});
    ASSERT_NE(watcher, nullptr);
    if (round % 2 == 1) watcher->SetWatching(false);
    ASSERT_TRUE(DestroyPromptly(std::move(watcher), pipe)) << "round " << round;
  }
}

Reports slowEntries;

// Lingers on its way into the wait, so that a stop sent meanwhile comes after the thread has
// looked at its state and before the wait begins.
int EnterSlowlyThenReadOneChange(int fd) {
  slowEntries.Add();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ReadOneChange(fd);
}

TEST(ModemLineWatcher, AStopJustBeforeTheWaitBeginsStillEndsIt) {
  ChangePipe pipe;
  const int entered = slowEntries.Count();
  auto watcher = ModemLineWatcher::Start(pipe.readEnd.Get(), &EnterSlowlyThenReadOneChange, [] {});
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(slowEntries.WaitFor(entered + 1));
  watcher->SetWatching(false);
  watcher->SetWatching(true);
  EXPECT_TRUE(slowEntries.WaitFor(entered + 2)) << "the paused wait ended and a new one began";
  EXPECT_TRUE(DestroyPromptly(std::move(watcher), pipe));
}

Reports stubbornEntries;

// A wait that a signal cannot end, as when someone has taken over the wake-up signal.
int StubbornlyReadOneChange(int fd) {
  stubbornEntries.Add();
  for (;;) {
    if (ReadOneChange(fd) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

TEST(ModemLineWatcher, AWaitThatCannotBeInterruptedIsLeftBehindAndNeverReports) {
  ChangePipe pipe;
  Reports reports;
  const int entered = stubbornEntries.Count();
  auto watcher = ModemLineWatcher::Start(pipe.readEnd.Get(), &StubbornlyReadOneChange, [&reports] { reports.Add(); });
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(stubbornEntries.WaitFor(entered + 1));
  ASSERT_TRUE(DestroyPromptly(std::move(watcher), pipe));

  // The left-behind thread ends with its wait and closes its duplicate of the read end: with
  // ours closed too, the write end then reports that no reader is left.
  pipe.readEnd.Reset();
  ASSERT_TRUE(pipe.Change());
  pollfd entry{pipe.writeEnd.Get(), 0, 0};
  ASSERT_EQ(::poll(&entry, 1, 10000), 1);
  EXPECT_NE(entry.revents & POLLERR, 0);
  EXPECT_EQ(reports.Count(), 0);
}

TEST(ModemLineWatcher, ADeviceThatGoesAwayIsReportedOnceAndEndsTheThread) {
  ChangePipe pipe;
  Reports reports;
  auto watcher = ModemLineWatcher::Start(pipe.readEnd.Get(), &ReadOneChange, [&reports] { reports.Add(); });
  ASSERT_NE(watcher, nullptr);
  pipe.writeEnd.Reset();
  ASSERT_TRUE(reports.WaitFor(1));
  EXPECT_FALSE(watcher->Alive());
  watcher.reset();
  EXPECT_EQ(reports.Count(), 1);
}

TEST(ModemLineWatcher, ADriverWithoutTheWaitEndsQuietly) {
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());
  Reports reports;
  auto watcher =
      ModemLineWatcher::Start(pty.Master(), &ModemLineWatcher::WaitForModemLines, [&reports] { reports.Add(); });
  ASSERT_NE(watcher, nullptr);
  watcher.reset();
  EXPECT_EQ(reports.Count(), 0);
}

}  // namespace
}  // namespace serial::platform
