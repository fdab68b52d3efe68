#pragma once
// The tester's path through the serial component as round-trip variants: WriteStr of the 16
// bytes, the answer announced by OnRxChar (delivered to the main thread by smThreadSync, or run
// on the event thread with smNone) and taken with ReadStr; or the same in one thread with
// WaitForEvent.

#include <memory>
#include <string>

#include "bench/comm/RoundTrip.h"
#include "serial/ComPort.h"

namespace vantiro::bench {

// A path (a pty, or a virtual:… name) as a port name for TComPort.
serial::String PortName(const std::string& path);

// Events {evRxChar, evError}; OnRxChar reads with ReadStr, on the main thread (smThreadSync,
// whose wait is a blocking serving wait) or on the event thread (smNone).
std::unique_ptr<RoundTripVariant> MakeComponentEvents(const std::string& path, serial::TSyncMethod method);
// No event thread: WriteStr, WaitForEvent(evRxChar), ReadStr of what is queued.
std::unique_ptr<RoundTripVariant> MakeComponentWaitForEvent(const std::string& path);

}  // namespace vantiro::bench
