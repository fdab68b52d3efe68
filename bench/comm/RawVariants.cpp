#include "bench/comm/RawVariants.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"

namespace vantiro::bench {

namespace {

using serial::platform::Deadline;

// Waits until the descriptor reports one of `events`; false when the deadline passed.
bool AwaitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd ready{fd, events, 0};
    const int polled = ::poll(&ready, 1, deadline.PollTimeoutMs());
    if (polled > 0) return true;
    if (polled == 0) return false;
    if (errno != EINTR) FailWithErrno("poll");
  }
}

// What a non-blocking read takes now (0 when nothing is there); the port closing is a failure.
std::size_t ReadSome(int fd, std::uint8_t* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return 0;
    if (got == 0) throw Failure("read: the far end hung up");
    FailWithErrno("read");
  }
}

}  // namespace

UniqueFd OpenClientSlave(const std::string& path) {
  UniqueFd slave = serial::testing_support::OpenRawSlave(path);
  if (!slave.Valid()) FailWithErrno("open " + path + " (raw)");
  return slave;
}

void WriteAll(int fd, const void* data, std::size_t size, Deadline deadline) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      if (!AwaitReady(fd, POLLOUT, deadline)) throw Failure("write: no room within the hang guard");
    } else if (!(written < 0 && errno == EINTR)) {
      FailWithErrno("write");
    }
  }
}

RawOneThread::RawOneThread(const std::string& slavePath) : slave_(OpenClientSlave(slavePath)) {}

RawOneThread::RawOneThread(UniqueFd port) : slave_(std::move(port)) {}

void RawOneThread::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  WriteAll(slave_.Get(), out.data(), out.size(), deadline);
  std::size_t got = 0;
  while (got < kBytes) {
    if (!AwaitReady(slave_.Get(), POLLIN, deadline)) throw Failure("raw one thread: echo lost (hang guard)");
    got += ReadSome(slave_.Get(), back.data() + got, kBytes - got);
  }
}

RawHandOff::RawHandOff(const std::string& slavePath)
    : slave_(OpenClientSlave(slavePath)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!stop_.Valid()) FailWithErrno("eventfd");
  eventThread_ = std::thread([this] { EventLoop(); });
}

RawHandOff::~RawHandOff() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  consumed_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
  eventThread_.join();
}

void RawHandOff::PlaceHelpers(const cpu_set_t& cpus) { PinThread(eventThread_, cpus); }

void RawHandOff::EventLoop() {
  for (;;) {
    pollfd fds[2] = {{slave_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fds[0].revents = POLLERR;
    }
    if (fds[1].revents != 0) return;
    std::unique_lock lock(mutex_);
    // A hang-up or error is handed over too: the owner's read reports it.
    arrived_ = true;
    failed_ = (fds[0].revents & POLLIN) == 0;
    arrivedChanged_.notify_one();
    consumed_.wait(lock, [this] { return !arrived_ || stopping_; });
    if (stopping_) return;
  }
}

void RawHandOff::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  WriteAll(slave_.Get(), out.data(), out.size(), deadline);
  std::size_t got = 0;
  while (got < kBytes) {
    {
      std::unique_lock lock(mutex_);
      if (!arrivedChanged_.wait_until(lock, deadline.When(), [this] { return arrived_; })) {
        throw Failure("raw hand-off: echo lost (hang guard)");
      }
      if (failed_) throw Failure("raw hand-off: the port failed");
    }
    got += ReadSome(slave_.Get(), back.data() + got, kBytes - got);
    {
      std::lock_guard lock(mutex_);
      arrived_ = false;
    }
    consumed_.notify_one();
  }
}

}  // namespace vantiro::bench
