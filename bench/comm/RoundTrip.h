#pragma once
// One way of making a 16-byte round trip through a pty to the echoing far end. The interleaved
// runner times each call; a variant owns its port (one pty per variant, so a variant that
// watches its port while idle never sees another's bytes).

#include <sched.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantiro::bench {

class RoundTripVariant {
 public:
  static constexpr std::size_t kBytes = 16;
  using Bytes = std::array<std::uint8_t, kBytes>;

  virtual ~RoundTripVariant() = default;
  // Sends `out` and returns once 16 bytes have come back into `back`. Throws Failure on a hang
  // (kHangGuard) or a device error.
  virtual void RoundTrip(const Bytes& out, Bytes& back) = 0;
  // Moves the variant's own threads (not the calling one, which the runner places) to these CPUs.
  virtual void PlaceHelpers(const cpu_set_t& cpus) { (void)cpus; }
};

}  // namespace vantiro::bench
