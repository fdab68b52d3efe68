#pragma once
// A pseudo-terminal for tests and benchmarks: the caller holds the master as the far end of the
// line, and the slave's path is what the code under test opens. Never a real serial device.

#include <chrono>
#include <cstddef>
#include <string>

#include "serial/platform/detail/UniqueFd.h"

namespace serial::testing_support {

using platform::UniqueFd;

class PtyPair {
 public:
  // Opens a master (non-blocking, close-on-exec) and unlocks its slave. Valid() is false if
  // that failed.
  PtyPair();

  // Whether the master is held: false when the pty could not be made, and after CloseMaster.
  bool Valid() const { return master_.Valid(); }
  int Master() const { return master_.Get(); }
  const std::string& SlavePath() const { return slavePath_; }

  // Hangs up the slave's openers, as an unplugged device would.
  void CloseMaster() { master_.Reset(); }

  // Writes all of `bytes` into the master, waiting for room up to `limit` (a hang guard).
  // False when the limit passed or the write failed.
  bool Write(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Reads from the master until `count` bytes have come or `limit` has passed; returns what came.
  std::string Read(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  UniqueFd master_;
  std::string slavePath_;
};

// Opens a pty slave the way a raw client does (read and write, non-blocking, not as controlling
// terminal, close-on-exec) and puts it in raw mode, so no byte is changed, echoed or taken as
// flow control. Invalid on failure, with errno telling why.
UniqueFd OpenRawSlave(const std::string& path);

}  // namespace serial::testing_support
