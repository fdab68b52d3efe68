#pragma once
// An open, idle port as a component leaves it: events EV_RXCHAR and EV_ERR, an overlapped
// WaitCommEvent pending and a thread waiting for it without a time limit. Every voluntary
// context switch of the process's other threads over the watch is a wake-up the port caused.

#include <string>

#include "bench/comm/ProcessThreads.h"

namespace vantiro::bench {

// Opens `port` (a path or a port-map target), watches it idle for `seconds` and closes it; the
// voluntary switches of this process's threads but the caller's. Throws Failure.
OtherThreadSwitches WatchIdlePort(const std::string& port, double seconds);

}  // namespace vantiro::bench
