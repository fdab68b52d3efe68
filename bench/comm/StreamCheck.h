#pragma once
// What the throughput figures share: the pattern streamed, the check of what comes back, and the
// raw reference every streamed path is compared with.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/comm/Failure.h"
#include "tests/support/PtyPair.h"

namespace vantiro::bench {

using serial::testing_support::UniqueFd;

// `size` bytes of a fixed pseudo-random pattern: a lost or repeated byte shifts everything after
// it, so it cannot go unnoticed.
std::vector<std::uint8_t> Pattern(std::size_t size);

// Checks the bytes coming back against what was sent, in order; throws Failure on the first one
// that is wrong or beyond the end.
class Verifier {
 public:
  explicit Verifier(const std::vector<std::uint8_t>& pattern) : pattern_(pattern) {}

  void Take(const std::uint8_t* bytes, std::size_t count);
  std::size_t Received() const { return received_; }
  bool Complete() const { return received_ == pattern_.size(); }
  // The failure for a stream that stopped moving.
  Failure Stalled(const std::string& who) const;

 private:
  const std::vector<std::uint8_t>& pattern_;
  std::size_t received_ = 0;
};

double MiBPerSecond(std::size_t bytes, std::chrono::steady_clock::duration span);
double Median(std::vector<double> values);

// The raw reference: one thread polls the slave for input and, while bytes remain to send, for
// room, and reads and writes 64 KiB chunks. MiB/s of the whole pattern there and back.
double RawStream(const std::string& path, const std::vector<std::uint8_t>& pattern);
// The same on any non-blocking descriptor (a socket to a network-to-serial converter).
double RawStream(const UniqueFd& port, const std::vector<std::uint8_t>& pattern);

// The platform's one thread with overlapped I/O on the port of that name: a ReadFile that ends
// once bytes are queued and a WriteFile of the next 64 KiB chunk kept pending together. MiB/s.
double PlatformStream(const std::string& name, const std::vector<std::uint8_t>& pattern);

// The same split over two threads, as a component splits it: the calling thread writes
// `writeChunk` bytes at a time, each to its end (waiting for room), while a reader thread waits
// for input, reads 64 KiB chunks and checks them. Shows what the split itself costs.
double RawTwoThreadStream(const std::string& path, const std::vector<std::uint8_t>& pattern, std::size_t writeChunk);

}  // namespace vantiro::bench
