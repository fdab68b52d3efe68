#pragma once
// The far end of the loop-back: a separate process (this binary, started with kFarEndFlag) that
// holds the master ends of some ptys and writes every byte it reads from a master straight back
// to it, as fast as it can. It also keeps each slave open so a master never sees a hang-up while
// the client has its end closed. It is killed when this process dies (PR_SET_PDEATHSIG) and
// killed and reaped when the object goes.

#include <sched.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vantiro::bench {

inline constexpr char kFarEndFlag[] = "--far-end";

class EchoFarEnd {
 public:
  static constexpr int kMaxPtys = 8;
  // Makes `ptys` raw ptys and starts the far end; returns once it echoes. Throws Failure.
  // At most kMaxPtys.
  explicit EchoFarEnd(int ptys);
  EchoFarEnd(const EchoFarEnd&) = delete;
  EchoFarEnd& operator=(const EchoFarEnd&) = delete;

  // The path a client opens to talk to the far end through pty `index`.
  const std::string& SlavePath(int index) const { return slavePaths_.at(index); }
  // Moves the far end to these CPUs. Throws Failure.
  void Pin(const cpu_set_t& cpus);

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

  Process process_;
  std::vector<std::string> slavePaths_;
};

// The far end's main (in the new process): `count` masters on descriptors 3 .., their slaves
// after them, then the descriptor that reports readiness. Returns only when a master fails.
int RunEchoFarEnd(int count);

}  // namespace vantiro::bench
