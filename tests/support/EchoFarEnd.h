#pragma once
// The far end of the loop-back for benchmarks: a separate process (this binary, started again
// with kFarEndFlag) that holds the master ends of some ptys and runs the full-duplex echo of
// EchoLoop.h on them, as fast as it can. It also keeps each slave open (in raw mode) so a master
// never sees a hang-up while the client has its end closed. It is killed when this process dies
// (PR_SET_PDEATHSIG) and killed and reaped when the object goes.
//
// A program that starts one calls RunIfFarEnd first thing in main.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace serial::testing_support {

inline constexpr char kFarEndFlag[] = "--far-end";

class EchoFarEnd {
 public:
  static constexpr int kMaxPtys = 8;
  // Makes `ptys` raw ptys (at most kMaxPtys) and starts the far end; returns once it echoes.
  // Valid() is false when that failed, and Failure() says why.
  explicit EchoFarEnd(int ptys);
  EchoFarEnd(const EchoFarEnd&) = delete;
  EchoFarEnd& operator=(const EchoFarEnd&) = delete;

  bool Valid() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  // The path a client opens to talk to the far end through pty `index`.
  const std::string& SlavePath(int index) const { return slavePaths_.at(index); }
  // The far end's process id, which also names its one thread (to pin it to CPUs).
  pid_t Pid() const { return process_.pid; }

 private:
  // Owns the far end's process id: kills and reaps it.
  class Process {
   public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();
    pid_t pid = -1;
  };

  void Start(int ptys);

  Process process_;
  std::vector<std::string> slavePaths_;
  std::string failure_;
};

// When this process was started as a far end (its arguments are kFarEndFlag and a count), runs
// the far end and gives the exit status for main; otherwise nothing.
std::optional<int> RunIfFarEnd(int argc, char** argv);

}  // namespace serial::testing_support
