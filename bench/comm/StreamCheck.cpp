/*
 * Builds the pseudo-random stream pattern, checks echoed bytes against it in order, and runs the
 * two raw streaming references that report MiB/s. A Verifier keeps only a reference to the
 * pattern, so the pattern must outlive it. RawStream does all polling, reading and writing on one
 * thread. RawTwoThreadStream writes on the calling thread while a reader thread owns the Verifier;
 * a failure in the reader reaches the caller through an optional that is read only after join.
 */
#include "bench/comm/StreamCheck.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "bench/comm/RawVariants.h"

namespace vantiro::bench {

namespace {

constexpr std::size_t kRawChunk = 64 * 1024;

}  // namespace

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // A xorshift64 generator with a fixed nonzero seed, so every call yields the same bytes for the
  // same size and a longer pattern begins with a shorter one.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each byte is bits 24 to 31 of the state after one step.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

void Verifier::Take(const std::uint8_t* bytes, std::size_t count) {
  // received_ never exceeds the pattern size, so this subtraction cannot wrap.
  if (count > pattern_.size() - received_) throw Failure("more bytes came back than were sent");
  const std::uint8_t* expected = pattern_.data() + received_;
  if (std::memcmp(bytes, expected, count) != 0) {
    // The offset inside this chunk plus received_ gives the absolute position: with 100 bytes
    // already taken and a mismatch 3 bytes in, the message names byte 103.
    const auto at = std::mismatch(bytes, bytes + count, expected).first - bytes;
    throw Failure("byte " + std::to_string(received_ + static_cast<std::size_t>(at)) +
                  " came back wrong (a byte was lost or changed)");
  }
  received_ += count;
}

Failure Verifier::Stalled(const std::string& who) const {
  return Failure(who + ": the stream stopped with " + std::to_string(pattern_.size() - received_) + " of " +
                 std::to_string(pattern_.size()) + " bytes not back (lost)");
}

double MiBPerSecond(std::size_t bytes, std::chrono::steady_clock::duration span) {
  // A zero span divides by zero and gives infinity.
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(span).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this picks the upper middle value: with 4 runs it takes index 2. An empty
  // vector is not handled.
  return values[values.size() / 2];
}

double RawStream(const std::string& path, const std::vector<std::uint8_t>& pattern) {
  return RawStream(OpenClientSlave(path), pattern);
}

double RawStream(const UniqueFd& slave, const std::vector<std::uint8_t>& pattern) {
  Verifier verifier(pattern);
  std::vector<std::uint8_t> in(kRawChunk);
  std::size_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (!verifier.Complete()) {
    // POLLOUT is requested only while bytes remain to send, so that once the whole pattern has
    // been written a writable descriptor stops ending the poll at once.
    pollfd ready{slave.Get(), static_cast<short>(POLLIN | (sent < pattern.size() ? POLLOUT : 0)), 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) FailWithErrno("poll");
    // Nothing became ready within kHangGuard, so the echo has stopped.
    if (polled == 0) throw verifier.Stalled("raw");
    if (ready.revents & POLLIN) {
      const ssize_t got = ::read(slave.Get(), in.data(), in.size());
      if (got > 0) verifier.Take(in.data(), static_cast<std::size_t>(got));
      // EAGAIN and EINTR are not failures on this non-blocking descriptor; the next poll retries.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) FailWithErrno("read");
    } else if (ready.revents & (POLLHUP | POLLERR)) {
      throw Failure("raw: the far end hung up");
    }
    if ((ready.revents & POLLOUT) && sent < pattern.size()) {
      // Each write offers at most 64 KiB; a partial write simply advances sent.
      const ssize_t written = ::write(slave.Get(), pattern.data() + sent, std::min(kRawChunk, pattern.size() - sent));
      if (written > 0) sent += static_cast<std::size_t>(written);
      if (written < 0 && errno != EAGAIN && errno != EINTR) FailWithErrno("write");
    }
  }
  return MiBPerSecond(pattern.size(), std::chrono::steady_clock::now() - start);
}

double RawTwoThreadStream(const std::string& path, const std::vector<std::uint8_t>& pattern, std::size_t writeChunk) {
  const UniqueFd slave = OpenClientSlave(path);
  const int timeoutMs = static_cast<int>(std::chrono::milliseconds(kHangGuard).count());
  Verifier verifier(pattern);
  // The atomic flag lets the writer stop early without touching the optional.
  std::optional<Failure> readerFailure;
  std::atomic<bool> readerFailed{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> in(kRawChunk);
    try {
      while (!verifier.Complete()) {
        pollfd ready{slave.Get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) FailWithErrno("poll");
        if (polled == 0) throw verifier.Stalled("raw two threads");
        const ssize_t got = ::read(slave.Get(), in.data(), in.size());
        if (got > 0) verifier.Take(in.data(), static_cast<std::size_t>(got));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) FailWithErrno("read");
      }
    } catch (const Failure& failure) {
      readerFailure = failure;
      readerFailed = true;
    }
  });
  // A write that fails stops the writer; the reader then reports the bytes that never came.
  for (std::size_t sent = 0; sent < pattern.size() && !readerFailed;) {
    pollfd room{slave.Get(), POLLOUT, 0};
    const int polled = ::poll(&room, 1, timeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    // A poll timeout or error ends the writer quietly; the reader then stalls and reports how many
    // bytes never came back.
    if (polled <= 0) break;
    // end is the next multiple of writeChunk after sent, so a partial write resumes toward the
    // same boundary. For example, with writeChunk 4096 and sent 5000, end is 8192 and up to 3192
    // bytes are written.
    const std::size_t end = std::min(pattern.size(), (sent / writeChunk + 1) * writeChunk);
    const ssize_t written = ::write(slave.Get(), pattern.data() + sent, end - sent);
    if (written > 0) sent += static_cast<std::size_t>(written);
    if (written < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  reader.join();
  if (readerFailure) throw *readerFailure;
  // The span also includes starting the reader thread and joining it.
  return MiBPerSecond(pattern.size(), std::chrono::steady_clock::now() - start);
}

}  // namespace vantiro::bench
