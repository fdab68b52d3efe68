/*
 * Round-trip variants on a raw pty slave descriptor. RawOneThread writes, then polls and reads on
 * the calling thread until kBytes are back. RawHandOff moves the polling to an event thread. When
 * the slave becomes readable or fails, that thread sets arrived_ under mutex_ and waits until
 * RoundTrip has read and cleared it, so each readiness is handed over once. An eventfd and
 * stopping_ let the destructor end the loop.
 */
#include "bench/comm/RawVariants.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "tests/support/FdWaits.h"

namespace vantiro::bench {

namespace {

using serial::platform::Deadline;
using serial::testing_support::AwaitReady;

// What a non-blocking read takes now (0 when nothing is there); the port closing is a failure.
std::size_t ReadSome(int fd, std::uint8_t* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got > 0) return static_cast<std::size_t>(got);
    // An interrupted read is retried; EAGAIN on the non-blocking descriptor means nothing is
    // queued.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return 0;
    // A zero return is end of file, taken here as the other end having closed.
    if (got == 0) throw Failure("read: the far end hung up");
    FailWithErrno("read");
  }
}

// Writes the round trip's bytes, waiting for room until the deadline.
void WriteOut(int fd, const RoundTripVariant::Bytes& out, const Deadline& deadline) {
  if (!serial::testing_support::WriteAll(fd, out.data(), out.size(), deadline)) FailWithErrno("write");
}

}  // namespace

UniqueFd OpenClientSlave(const std::string& path) {
  UniqueFd slave = serial::testing_support::OpenRawSlave(path);
  // The helper signals failure with an invalid descriptor rather than throwing, so errno is
  // reported here.
  if (!slave.Valid()) FailWithErrno("open " + path + " (raw)");
  return slave;
}

RawOneThread::RawOneThread(const std::string& slavePath) : slave_(OpenClientSlave(slavePath)) {}

RawOneThread::RawOneThread(UniqueFd port) : slave_(std::move(port)) {}

void RawOneThread::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  WriteOut(slave_.Get(), out, deadline);
  std::size_t got = 0;
  while (got < kBytes) {
    // A read may return fewer bytes than are missing, so readiness is awaited again for the rest,
    // bounded by the hang guard.
    if (!AwaitReady(slave_.Get(), POLLIN, deadline)) throw Failure("raw one thread: echo lost (hang guard)");
    got += ReadSome(slave_.Get(), back.data() + got, kBytes - got);
  }
}

RawHandOff::RawHandOff(const std::string& slavePath)
    : slave_(OpenClientSlave(slavePath)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!stop_.Valid()) FailWithErrno("eventfd");
  // Started last because EventLoop uses slave_ and stop_.
  eventThread_ = std::thread([this] { EventLoop(); });
}

RawHandOff::~RawHandOff() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ releases a thread waiting on consumed_, and the eventfd write wakes one blocked in
    // poll.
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
    // Waits with no time-out; only the stop eventfd or an arrival ends it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll error is handed over as a failure.
      fds[0].revents = POLLERR;
    }
    if (fds[1].revents != 0) return;
    std::unique_lock lock(mutex_);
    // A hang-up or error is handed over too: the owner's read reports it.
    arrived_ = true;
    failed_ = (fds[0].revents & POLLIN) == 0;
    arrivedChanged_.notify_one();
    // The thread waits before polling again because the slave stays readable until the owner
    // reads, and poll would return at once.
    consumed_.wait(lock, [this] { return !arrived_ || stopping_; });
    if (stopping_) return;
  }
}

void RawHandOff::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  WriteOut(slave_.Get(), out, deadline);
  std::size_t got = 0;
  while (got < kBytes) {
    {
      std::unique_lock lock(mutex_);
      if (!arrivedChanged_.wait_until(lock, deadline.When(), [this] { return arrived_; })) {
        throw Failure("raw hand-off: echo lost (hang guard)");
      }
      // The event thread stays parked until arrived_ is cleared, so failed_ cannot change while it
      // is read here.
      if (failed_) throw Failure("raw hand-off: the port failed");
    }
    // The read runs outside the lock; meanwhile the event thread waits on consumed_ and does not
    // poll the descriptor.
    got += ReadSome(slave_.Get(), back.data() + got, kBytes - got);
    {
      std::lock_guard lock(mutex_);
      // Clearing arrived_ and notifying lets the event thread poll again for the next arrival.
      arrived_ = false;
    }
    consumed_.notify_one();
  }
}

}  // namespace vantiro::bench
