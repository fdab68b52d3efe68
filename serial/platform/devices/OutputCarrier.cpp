/*
 * Runs one helper thread that sleeps in poll on an eventfd that ends it, a timerfd that WakeAt
 * arms, and whatever descriptor its driver asks for. Each pass asks the driver afresh, so a timer
 * wake only makes the thread look again, and the driver is called only when its descriptor is
 * ready or its deadline has passed. WakeAt and the thread share armedFor_ under mutex_.
 */
#include "serial/platform/devices/OutputCarrier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

namespace serial::platform {

std::unique_ptr<OutputCarrier> OutputCarrier::Start(std::shared_ptr<WaitDriver> driver) {
  UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!timer.Valid() || !stop.Valid()) return nullptr;
  std::unique_ptr<OutputCarrier> carrier(new (std::nothrow)
                                             OutputCarrier(std::move(driver), std::move(timer), std::move(stop)));
  if (!carrier) return nullptr;
  try {
    // The thread holds a raw pointer; the destructor joins it before any member goes. If the
    // thread cannot start, the carrier is destroyed with an unjoinable thread, so its destructor
    // returns at once.
    carrier->thread_ = std::thread([raw = carrier.get()] { raw->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return carrier;
}

OutputCarrier::OutputCarrier(std::shared_ptr<WaitDriver> driver, UniqueFd timer, UniqueFd stop)
    : driver_(std::move(driver)), timer_(std::move(timer)), stop_(std::move(stop)) {}

OutputCarrier::~OutputCarrier() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Any count makes the eventfd readable, which Run sees at its next poll and returns on.
  [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
  thread_.join();
}

void OutputCarrier::WakeAt(Deadline when) {
  std::lock_guard lock(mutex_);
  // A wake already armed for the same time or sooner is kept; a later one is replaced.
  if (when.IsNever() || armedFor_.When() <= when.When()) return;
  armedFor_ = when;
  // The steady clock is CLOCK_MONOTONIC, which the timer counts in.
  const auto since = when.When().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  itimerspec timer{};
  // Example: 12.5 s since the clock's epoch gives tv_sec 12 and tv_nsec 500000000.
  timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
  timer.it_value.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // A time of 0 would disarm the timer instead.
  if (timer.it_value.tv_sec == 0 && timer.it_value.tv_nsec == 0) timer.it_value.tv_nsec = 1;
  ::timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &timer, nullptr);
}

void OutputCarrier::Run() {
  for (;;) {
    const WaitDriver::Need need = driver_->WhatToWaitFor();
    pollfd fds[3] = {{stop_.Get(), POLLIN, 0}, {timer_.Get(), POLLIN, 0}, {need.fd, need.events, 0}};
    // With no descriptor wanted, only the stop and timer entries are polled.
    const nfds_t count = need.fd >= 0 ? 3 : 2;
    if (::poll(fds, count, need.deadline.PollTimeoutMs()) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      // Under the lock, so a wake asked for meanwhile is either seen as due or armed afresh.
      std::lock_guard lock(mutex_);
      std::uint64_t expirations;
      [[maybe_unused]] const auto read = ::read(timer_.Get(), &expirations, sizeof expirations);
      armedFor_ = Deadline::Never();
    }
    const short revents = count == 3 ? fds[2].revents : 0;
    // A timer wake alone calls nothing here; the next pass asks the driver what it now needs.
    if (revents != 0 || need.deadline.Expired()) driver_->Progress(revents);
  }
}

}  // namespace serial::platform
