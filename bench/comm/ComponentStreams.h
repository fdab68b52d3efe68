#pragma once
// The stream pattern through the serial component to the echoing far end and back, every byte
// checked, in the three ways a program drives a port: one thread with WaitForEvent, or the event
// thread delivering OnRxBuf (on itself with smNone, or to the main thread's loop with
// smThreadSync) while the main thread writes. Each returns MiB/s and throws Failure on a wrong or
// missing byte, a short write or a line error the device reported.

#include <cstdint>
#include <string>
#include <vector>

#include "serial/ComTypes.h"

namespace vantiro::bench {

// Bytes each Write of the event-thread paths hands the component (and the raw two-thread
// writer hands the pty).
inline constexpr std::size_t kComponentWriteChunk = 4 * 1024;

// No event thread: Write of the next 64 KiB (as much as the raw one-thread loop offers per call)
// while the window allows, Read of everything queued, and WaitForEvent(evRxChar) when there is
// nothing to do.
double ComponentOneThreadStream(const std::string& path, const std::vector<std::uint8_t>& pattern);

// Events {evRxChar}, TriggersOnRxChar false: the echo comes back through OnRxBuf, checked there,
// on the event thread (smNone) or on the main thread, whose loop serves the deliveries between
// its writes (smThreadSync).
double ComponentEventStream(const std::string& path, const std::vector<std::uint8_t>& pattern,
                            serial::TSyncMethod method);

}  // namespace vantiro::bench
