#pragma once
// The far end of a line with a loop-back plug, played on a pty's master by a thread of the test:
// the full-duplex echo of EchoLoop.h until the object goes. It holds the slave open as well (in
// raw mode), so the master never sees a hang-up while the code under test has its end closed;
// an exclusive open of the slave still succeeds, as this opener takes no lock.

#include <thread>

#include "tests/support/PtyPair.h"

namespace serial::testing_support {

class MasterEcho {
 public:
  // Echoes on `pty`'s master, which must outlive this object. Valid() is false when the slave
  // or the stop signal could not be opened; nothing is echoed then.
  explicit MasterEcho(const PtyPair& pty);
  ~MasterEcho();
  MasterEcho(const MasterEcho&) = delete;
  MasterEcho& operator=(const MasterEcho&) = delete;

  bool Valid() const { return thread_.joinable(); }

 private:
  UniqueFd slave_;
  UniqueFd stop_;
  std::thread thread_;
};

}  // namespace serial::testing_support
