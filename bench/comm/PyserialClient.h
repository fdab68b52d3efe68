#pragma once
// pyserial's rfc2217:// client, the reference a Python user of a converter has: a Python process
// (Debian's python3-serial, installed by hand for the benchmark) that opens the converter and,
// on command, makes round trips or streams, timing itself so no pipe to this process is in its
// figures.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/PtyPair.h"

namespace vantiro::bench {

using serial::testing_support::UniqueFd;

class PyserialClient {
 public:
  // Whether the system's Python has pyserial (the benchmark runs without it, leaving it out).
  static bool Available();

  // Starts the client on `url` (rfc2217://HOST:PORT). Throws Failure.
  explicit PyserialClient(const std::string& url);
  ~PyserialClient();
  PyserialClient(const PyserialClient&) = delete;
  PyserialClient& operator=(const PyserialClient&) = delete;

  // `count` 16-byte round trips, each echo checked; their times in microseconds.
  std::vector<double> RoundTrips(int count);
  // `mebibytes` of a pseudo-random pattern there and back, every byte checked; MiB/s.
  double Stream(int mebibytes);

 private:
  std::string Ask(const std::string& command);

  pid_t pid_ = -1;
  UniqueFd toChild_;
  std::FILE* fromChild_ = nullptr;
};

}  // namespace vantiro::bench
