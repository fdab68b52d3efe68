#include "tests/support/EchoFarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tests/support/EchoLoop.h"
#include "tests/support/FdWaits.h"
#include "tests/support/PtyPair.h"

namespace serial::testing_support {

namespace {

constexpr int kFirstPassedFd = 3;
// How long the far end may take to start before it is called hung.
constexpr std::chrono::seconds kStartGuard{5};

std::string WithErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(pid_t parent, const std::vector<int>& passed, char* const argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  // Lift every descriptor above the target range first, so no dup2 overwrites one still to move.
  const int above = kFirstPassedFd + static_cast<int>(passed.size());
  int lifted[2 * EchoFarEnd::kMaxPtys + 1];
  for (std::size_t i = 0; i < passed.size(); ++i) {
    lifted[i] = ::fcntl(passed[i], F_DUPFD_CLOEXEC, above);
    if (lifted[i] < 0) ::_exit(1);
  }
  for (std::size_t i = 0; i < passed.size(); ++i) {
    if (::dup2(lifted[i], kFirstPassedFd + static_cast<int>(i)) < 0) ::_exit(1);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Waits for the far end's ready byte; end of file means it died first. Empty when it came.
std::string AwaitReadyByte(int readyFd) {
  const Deadline deadline = Deadline::After(kStartGuard);
  for (;;) {
    if (!AwaitReady(readyFd, POLLIN, deadline)) return "far end did not start in time";
    char byte;
    const ssize_t got = ::read(readyFd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? "" : "far end exited before it was ready";
  }
}

// The far end's main (in the new process): `count` masters on descriptors 3 .., their slaves
// after them, then the descriptor that reports readiness. Returns only when a master fails.
int RunFarEnd(int count) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<int> masters;
  for (int i = 0; i < count; ++i) {
    const int fd = kFirstPassedFd + i;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return 1;
    masters.push_back(fd);
  }
  const int readyFd = kFirstPassedFd + 2 * count;
  if (::write(readyFd, "r", 1) != 1) return 1;
  ::close(readyFd);
  RunEchoLoop(masters, -1);
  return 1;
}

}  // namespace

EchoFarEnd::EchoFarEnd(int ptys) {
  Start(ptys);
  if (!Valid()) slavePaths_.clear();
}

void EchoFarEnd::Start(int ptys) {
  if (ptys < 1 || ptys > kMaxPtys) {
    failure_ = "far end: bad number of ptys";
    return;
  }
  std::vector<PtyPair> pairs(static_cast<std::size_t>(ptys));
  std::vector<UniqueFd> slaves;
  for (const PtyPair& pair : pairs) {
    if (!pair.Valid()) {
      failure_ = WithErrno("far end: no pty");
      return;
    }
    slaves.push_back(OpenRawSlave(pair.SlavePath()));
    if (!slaves.back().Valid()) {
      failure_ = WithErrno("far end: open " + pair.SlavePath());
      return;
    }
  }
  int readyPipe[2];
  if (::pipe2(readyPipe, O_CLOEXEC) != 0) {
    failure_ = WithErrno("far end: pipe2");
    return;
  }
  UniqueFd readyRead(readyPipe[0]);
  UniqueFd readyWrite(readyPipe[1]);

  std::vector<int> passed;
  for (const PtyPair& pair : pairs) passed.push_back(pair.Master());
  for (const UniqueFd& slave : slaves) passed.push_back(slave.Get());
  passed.push_back(readyWrite.Get());

  char executable[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) {
    failure_ = WithErrno("far end: readlink /proc/self/exe");
    return;
  }
  executable[length] = '\0';
  std::string flag = kFarEndFlag;
  std::string count = std::to_string(ptys);
  char* const argv[] = {executable, flag.data(), count.data(), nullptr};
  const pid_t parent = ::getpid();
  process_.pid = ::fork();
  if (process_.pid < 0) {
    failure_ = WithErrno("far end: fork");
    return;
  }
  if (process_.pid == 0) StartChild(parent, passed, argv);

  readyWrite.Reset();
  failure_ = AwaitReadyByte(readyRead.Get());
  for (const PtyPair& pair : pairs) slavePaths_.push_back(pair.SlavePath());
}

EchoFarEnd::Process::~Process() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<int> RunIfFarEnd(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], kFarEndFlag) != 0) return std::nullopt;
  const int ptys = std::atoi(argv[2]);
  return ptys >= 1 && ptys <= EchoFarEnd::kMaxPtys ? RunFarEnd(ptys) : 2;
}

}  // namespace serial::testing_support
