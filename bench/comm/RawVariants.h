#pragma once
// The raw termios references: what a client on plain poll/read/write achieves through the same
// pty and far end.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/comm/RoundTrip.h"
#include "tests/support/PtyPair.h"

namespace vantiro::bench {

using serial::testing_support::UniqueFd;

// Opens a pty slave the way a raw client does (OpenRawSlave). Throws Failure.
UniqueFd OpenClientSlave(const std::string& path);

// One thread: write 16 bytes, then poll and read until 16 have come back.
class RawOneThread final : public RoundTripVariant {
 public:
  explicit RawOneThread(const std::string& slavePath);
  // The same on any non-blocking descriptor (a socket to a network-to-serial converter).
  explicit RawOneThread(UniqueFd port);
  void RoundTrip(const Bytes& out, Bytes& back) override;

 private:
  UniqueFd slave_;
};

// An event thread polls the port and hands each arrival to the owner (the thread calling
// RoundTrip) through a mutex and condition variable, then waits until the owner has read it,
// as a synchronised delivery does. The owner writes and reads.
class RawHandOff final : public RoundTripVariant {
 public:
  explicit RawHandOff(const std::string& slavePath);
  ~RawHandOff() override;
  void RoundTrip(const Bytes& out, Bytes& back) override;
  void PlaceHelpers(const cpu_set_t& cpus) override;

 private:
  void EventLoop();

  UniqueFd slave_;
  UniqueFd stop_;
  std::mutex mutex_;
  std::condition_variable arrivedChanged_;
  std::condition_variable consumed_;
  bool arrived_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  std::thread eventThread_;
};

}  // namespace vantiro::bench
