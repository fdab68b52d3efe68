#pragma once
// Pseudo-terminals: the only devices the benchmark opens.

#include <string>

#include "serial/platform/detail/UniqueFd.h"

namespace vantiro::bench {

using serial::platform::UniqueFd;

// A new pty: the master end and the slave's path. Throws Failure.
struct PtyPair {
  UniqueFd master;
  std::string slavePath;
};
PtyPair OpenPty();

// Opens a pty slave the way a raw client does (read and write, non-blocking, not as controlling
// terminal, close-on-exec) and puts it in raw mode, so no byte is changed, echoed or taken as
// flow control. Throws Failure.
UniqueFd OpenRawSlave(const std::string& path);

}  // namespace vantiro::bench
