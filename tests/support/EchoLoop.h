#pragma once
// The far end of a line with a loop-back plug, played on pty masters: every byte read from a
// master is written back to it. The echo is full duplex, so it never caps what a client can do:
// a master is read whenever its ring has room, also while echo is pending, and written whenever
// echo is pending; reading stops only while the ring is full.

#include <cstddef>
#include <span>

namespace serial::testing_support {

// The bytes a master may have read and not yet written back: far more than a pty holds in
// either direction, so the ring fills only when the client stops reading.
inline constexpr std::size_t kEchoRingBytes = 256 * 1024;

// Echoes on every master (non-blocking descriptors) until `stop` becomes readable, then returns
// true; returns false when a master fails or hangs up. A negative `stop` is never readable.
bool RunEchoLoop(std::span<const int> masters, int stop);

}  // namespace serial::testing_support
