/*
 * Checks waits on platform event handles: which signalled index wins, that a wait takes an
 * auto-reset event but leaves a manual one set, time-outs, rejected arguments, and events that
 * carry a WaitDriver. A driver names, through WhatToWaitFor, a file descriptor with poll events
 * and a deadline. The tests expect the waiting thread itself to poll for that need and call
 * Progress, which may set the event. EventSet creates the handles from a string of letters and
 * closes them when the test ends.
 */
#include "serial/platform/detail/Waits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Event.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform {
namespace {

using namespace std::chrono_literals;

// Events for one test, closed at its end. 'M' manual, 'A' automatic; upper case signalled.
class EventSet {
 public:
  // Each letter makes one event: for example "mAM" gives a manual unsignalled, an automatic
  // signalled and a manual signalled event.
  explicit EventSet(const char* kinds) {
    for (const char* k = kinds; *k; ++k) {
      const bool manual = *k == 'M' || *k == 'm';
      const bool signalled = *k == 'M' || *k == 'A';
      handles_.push_back(CreateEventW(nullptr, manual, signalled, nullptr));
    }
  }
  ~EventSet() {
    for (const HANDLE handle : handles_) CloseHandle(handle);
  }
  // Copying is disabled so each handle is closed exactly once.
  EventSet(const EventSet&) = delete;
  EventSet& operator=(const EventSet&) = delete;

  const HANDLE* Data() const { return handles_.data(); }
  DWORD Count() const { return static_cast<DWORD>(handles_.size()); }
  HANDLE operator[](std::size_t i) const { return handles_[i]; }

 private:
  std::vector<HANDLE> handles_;
};

struct AnyCase {
  const char* events;
  DWORD first;
  DWORD second;
};

class WaitForAny : public testing::TestWithParam<AnyCase> {};

TEST_P(WaitForAny, LowestSignalledIndexWinsAndOnlyItIsTaken) {
  const AnyCase& c = GetParam();
  EventSet events(c.events);
  // A zero time-out only checks state; the second call shows what the first call took.
  EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.Data(), FALSE, 0), c.first);
  EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.Data(), FALSE, 0), c.second);
}

// "aA": the auto event at index 1 is taken, so the next wait times out. "MA": the manual event at
// index 0 wins both times. "mAM": index 1 is taken first, then manual index 2 wins.
INSTANTIATE_TEST_SUITE_P(Table, WaitForAny,
                         testing::Values(AnyCase{"aA", WAIT_OBJECT_0 + 1, WAIT_TIMEOUT},
                                         AnyCase{"AA", WAIT_OBJECT_0, WAIT_OBJECT_0 + 1},
                                         AnyCase{"MA", WAIT_OBJECT_0, WAIT_OBJECT_0},
                                         AnyCase{"mAM", WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 2},
                                         AnyCase{"ma", WAIT_TIMEOUT, WAIT_TIMEOUT}));

TEST(Waits, TimeOutPassesBeforeReturning) {
  EventSet events("ma");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.Data(), FALSE, 30), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Waits, SetFromAnotherThreadEndsAnInfiniteWait) {
  EventSet events("ma");
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    SetEvent(events[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(events.Count(), events.Data(), FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  // The wait reset the automatic event it returned.
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
}

TEST(Waits, BadArgumentsFail) {
  EventSet events("m");
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, events[0]);
  // The second entry names no open handle, so the wait fails with ERROR_INVALID_HANDLE.
  const HANDLE withBogus[] = {events[0], 0x7777};

  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL waitAll;
    DWORD error;
  } cases[] = {
      {0, events.Data(), FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {1, events.Data(), TRUE, ERROR_NOT_SUPPORTED},
      {2, withBogus, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Exactly MAXIMUM_WAIT_OBJECTS entries is accepted even with one handle repeated; it times out
  // because the event is unsignalled.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, tooMany.data(), FALSE, 0), WAIT_TIMEOUT);
}

// A driver over a pipe: when the pipe has data, Progress consumes it and sets the event, as a
// comm device completes a pending read.
class PipeDriver : public WaitDriver {
 public:
  // The event is held by weak_ptr, so the driver does not own the event it sets.
  PipeDriver(int fd, const std::shared_ptr<Event>& event) : fd_(fd), event_(event) {}
  Need WhatToWaitFor() override { return Need{fd_, POLLIN, Deadline::Never()}; }
  void Progress(short revents) override {
    char byte;
    // Reads only after poll reports POLLIN; the pipe is non-blocking, so a spurious call cannot
    // block.
    if ((revents & POLLIN) && ::read(fd_, &byte, 1) == 1) {
      progressedOn = std::this_thread::get_id();
      if (auto event = event_.lock()) event->Set();
    }
  }
  std::thread::id progressedOn;

 private:
  int fd_;
  std::weak_ptr<Event> event_;
};

TEST(Waits, TheWaitingThreadCarriesTheDriverOfAnEvent) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  EventSet events("m");
  auto event = HandleTable::Instance().LookupAs<Event>(events[0]);
  auto driver = std::make_shared<PipeDriver>(readEnd.Get(), event);
  event->AttachDriver(driver);

  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    ASSERT_EQ(::write(writeEnd.Get(), "x", 1), 1);
  });
  EXPECT_EQ(WaitForSingleObject(events[0], INFINITE), WAIT_OBJECT_0);
  writer.join();
  // Progress ran on the thread blocked in WaitForSingleObject, not on the writer thread.
  EXPECT_EQ(driver->progressedOn, std::this_thread::get_id());
  event->SetDetaching(driver.get());
  // After SetDetaching the event is expected to carry no driver.
  EXPECT_EQ(event->Driver(), nullptr);
}

// A driver with only a deadline, as a transfer cut by its time-out.
class DeadlineDriver : public WaitDriver {
 public:
  DeadlineDriver(Deadline deadline, const std::shared_ptr<Event>& event) : deadline_(deadline), event_(event) {}
  // A descriptor of -1 with no events leaves only the deadline to wake the wait.
  Need WhatToWaitFor() override { return Need{-1, 0, deadline_}; }
  void Progress(short) override {
    if (auto event = event_.lock(); event && deadline_.Expired()) event->Set();
  }

 private:
  Deadline deadline_;
  std::weak_ptr<Event> event_;
};

// A 20 ms deadline ends an infinite wait. A deadline already passed must signal even through a
// zero-time wait, so a zero wait still calls Progress once.
TEST(Waits, ADriverDeadlineEndsTheWaitAndAZeroWaitStillGivesDriversTheirChance) {
  EventSet events("m");
  auto event = HandleTable::Instance().LookupAs<Event>(events[0]);
  event->AttachDriver(std::make_shared<DeadlineDriver>(Deadline::After(20ms), event));
  EXPECT_EQ(WaitForSingleObject(events[0], INFINITE), WAIT_OBJECT_0);

  ASSERT_TRUE(ResetEvent(events[0]));
  event->AttachDriver(std::make_shared<DeadlineDriver>(Deadline::After(0ms), event));
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace serial::platform
