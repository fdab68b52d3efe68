#pragma once
// The far end of a line with a loop-back plug, played on a pty's master: writes back what the
// master reads until stopped.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../platform/PtyPair.h"

namespace serial::testing_support {

class MasterEcho {
 public:
  explicit MasterEcho(const platform::PtyPair& pty) : pty_(pty), thread_([this] { Run(); }) {}
  ~MasterEcho() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char buffer[256];
    while (!stop_) {
      pollfd entry{pty_.Master(), POLLIN, 0};
      // The period only bounds how late the stop is seen.
      if (::poll(&entry, 1, 50) <= 0 || (entry.revents & POLLIN) == 0) continue;
      const ssize_t got = ::read(pty_.Master(), buffer, sizeof buffer);
      if (got > 0) pty_.Write(std::string(buffer, static_cast<std::size_t>(got)));
    }
  }

  const platform::PtyPair& pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace serial::testing_support
