#pragma once
// How each port of a run on many ports stands while the run goes on: a status per port that
// its test thread updates, and the table on a terminal that shows them all, redrawn in place
// at most twice a second by a thread of its own (which sleeps in between), and wiped when the
// run ends so that the summary starts on a clean line.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/check/PortRun.h"

namespace app::check {

class PortStatus {
 public:
  struct Snapshot {
    std::string port;
    std::string phase;
    std::int64_t bytes = 0;  // received while running, sent once done
    std::int64_t lost = 0;
    std::int64_t corrupted = 0;
    std::int64_t lineErrors = 0;
    double seconds = 0;
    bool done = false;
    int code = 0;
    std::string reason;
  };

  explicit PortStatus(std::string port);
  void Update(const std::string& phase, const ByteTestProgress& state);
  void Finish(const PortOutcome& outcome);
  Snapshot Read() const;

 private:
  mutable std::mutex mutex_;
  Snapshot snapshot_;
};

// One line of the table: port, state, counts.
std::string StatusLine(const PortStatus::Snapshot& status);

class LiveTable {
 public:
  // Draws on `out` (a terminal) at most `rows` lines: the ports that failed first, then those
  // still running, then those that passed, and a last line for the ones that do not fit.
  LiveTable(std::ostream& out, const std::deque<PortStatus>& statuses, int rows);
  ~LiveTable();
  LiveTable(const LiveTable&) = delete;
  LiveTable& operator=(const LiveTable&) = delete;

 private:
  void Run();
  void Draw();
  void Wipe();

  std::ostream& out_;
  const std::deque<PortStatus>& statuses_;
  const int rows_;
  int drawn_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace app::check
