/*
 * Starts a copy of the running program as a far end that echoes bytes back on a set of ptys, and
 * runs that far end. The constructor opens each pty pair and a raw slave, forks, moves the
 * masters, the slaves and the write end of a ready pipe to fixed descriptors, re-executes the
 * program, and returns only after the child writes its ready byte. In the child, RunEchoFarEnd
 * polls every master, reads up to 64 KiB, and writes all of it back before reading again on that
 * link. The Process member kills and reaps the child, and the kernel kills it if its parent goes
 * away.
 */
#include "bench/comm/EchoFarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Pty.h"
#include "serial/platform/detail/Deadline.h"

namespace vantiro::bench {

namespace {

using serial::platform::Deadline;

// The child finds the masters from 3, then the slaves, then the ready pipe; with 5 ptys the
// masters are 3–7, the slaves 8–12 and the ready pipe 13.
constexpr int kFirstPassedFd = 3;

std::string OwnExecutable() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) FailWithErrno("readlink /proc/self/exe");
  return std::string(path, static_cast<std::size_t>(length));
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(pid_t parent, const std::vector<int>& passed, char* const argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took hold, the child has already been reparented, so it exits
  // instead of running unwatched.
  if (::getppid() != parent) ::_exit(1);
  // Lift every descriptor above the target range first, so no dup2 overwrites one still to move.
  const int above = kFirstPassedFd + static_cast<int>(passed.size());
  // This holds the most descriptors that can be passed: kMaxPtys masters, as many slaves, and the
  // ready pipe.
  int lifted[2 * EchoFarEnd::kMaxPtys + 1];
  for (std::size_t i = 0; i < passed.size(); ++i) {
    // The copies land at or above the end of the target range and close at exec; with 2 ptys the
    // range is 3–7, so the copies start at 8.
    lifted[i] = ::fcntl(passed[i], F_DUPFD_CLOEXEC, above);
    if (lifted[i] < 0) ::_exit(1);
  }
  for (std::size_t i = 0; i < passed.size(); ++i) {
    // dup2 leaves the new descriptor without close-on-exec, so these survive execv.
    if (::dup2(lifted[i], kFirstPassedFd + static_cast<int>(i)) < 0) ::_exit(1);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Waits for the far end's ready byte; end of file means it died first.
void AwaitReady(int readyFd) {
  // One deadline covers all retries, so EINTR does not stretch the hang guard.
  const Deadline deadline = Deadline::After(kHangGuard);
  for (;;) {
    pollfd ready{readyFd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, deadline.PollTimeoutMs());
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) FailWithErrno("poll (far end start)");
    if (polled == 0) throw Failure("far end did not start in time");
    char byte;
    const ssize_t got = ::read(readyFd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) throw Failure("far end exited before it was ready");
    return;
  }
}

// There is one echo buffer per master: bytes from head to tail still have to go back, and a new
// read happens only once the buffer is empty.
struct Link {
  int fd;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
  std::size_t head = 0;
  std::size_t tail = 0;
  bool Pending() const { return head < tail; }
};

// Writes what the link still holds; false when the master failed.
bool Flush(Link& link) {
  while (link.Pending()) {
    const ssize_t written = ::write(link.fd, link.buffer.data() + link.head, link.tail - link.head);
    // EAGAIN or EINTR leaves the rest pending and returns true; the poll loop then waits for
    // POLLOUT on this link.
    if (written < 0) return errno == EAGAIN || errno == EINTR;
    link.head += static_cast<std::size_t>(written);
  }
  link.head = link.tail = 0;
  return true;
}

}  // namespace

EchoFarEnd::EchoFarEnd(int ptys) {
  if (ptys < 1 || ptys > kMaxPtys) throw Failure("far end: bad number of ptys");
  std::vector<PtyPair> pairs;
  std::vector<UniqueFd> slaves;
  for (int i = 0; i < ptys; ++i) {
    pairs.push_back(OpenPty());
    slaves.push_back(OpenRawSlave(pairs.back().slavePath));
  }
  int readyPipe[2];
  if (::pipe2(readyPipe, O_CLOEXEC) != 0) FailWithErrno("pipe2");
  UniqueFd readyRead(readyPipe[0]);
  UniqueFd readyWrite(readyPipe[1]);

  std::vector<int> passed;
  for (const PtyPair& pair : pairs) passed.push_back(pair.master.Get());
  for (const UniqueFd& slave : slaves) passed.push_back(slave.Get());
  passed.push_back(readyWrite.Get());

  std::string executable = OwnExecutable();
  std::string flag = kFarEndFlag;
  std::string count = std::to_string(ptys);
  char* const argv[] = {executable.data(), flag.data(), count.data(), nullptr};
  const pid_t parent = ::getpid();
  process_.pid = ::fork();
  if (process_.pid < 0) FailWithErrno("fork");
  if (process_.pid == 0) StartChild(parent, passed, argv);

  // The parent drops its write end, so end of file on the pipe can only mean the child's copy
  // closed.
  readyWrite.Reset();
  AwaitReady(readyRead.Get());
  for (const PtyPair& pair : pairs) slavePaths_.push_back(pair.slavePath);
}

EchoFarEnd::Process::~Process() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void EchoFarEnd::Pin(const cpu_set_t& cpus) { PinTask(process_.pid, cpus); }

int RunEchoFarEnd(int count) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<Link> links;
  for (int i = 0; i < count; ++i) {
    const int fd = kFirstPassedFd + i;
    // Non-blocking I/O means a link that cannot take a read or write never stalls the others in
    // the single poll loop.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return 1;
    links.push_back(Link{fd});
  }
  const int readyFd = kFirstPassedFd + 2 * count;
  if (::write(readyFd, "r", 1) != 1) return 1;
  ::close(readyFd);

  std::vector<pollfd> fds(links.size());
  for (;;) {
    for (std::size_t i = 0; i < links.size(); ++i) {
      // A link with unsent bytes waits for POLLOUT and reads nothing more, so a stalled client
      // stops the echo instead of growing a queue.
      fds[i] = pollfd{links[i].fd, static_cast<short>(links[i].Pending() ? POLLOUT : POLLIN), 0};
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& link = links[i];
      if (fds[i].revents == 0) continue;
      if (link.Pending()) {
        if (!Flush(link)) return 1;
        continue;
      }
      const ssize_t got = ::read(link.fd, link.buffer.data(), link.buffer.size());
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // End of file or any other read error ends the far end with status 1.
      if (got <= 0) return 1;
      link.tail = static_cast<std::size_t>(got);
      if (!Flush(link)) return 1;
    }
  }
}

}  // namespace vantiro::bench
