// The host side of the emulated machine: starts QEMU, holds the pty behind the guest's ttyS1 and
// echoes what arrives on it, relays between the FTDI usb-serial's chardev and its peer UART's,
// follows the guest's console and carries out its requests (unplug and plug a device through
// QMP, a telnet BREAK into ttyS2's chardev). Every wait is bounded; QEMU is ended by its process
// id.
//
// Usage: vantiro-bed-host --dir DIR --boot-timeout S --run-timeout S [--device ID=JSON]... -- QEMU ARGS
// "@PTY@" in QEMU's arguments becomes the pty's slave path; DIR holds the sockets qmp.sock,
// telnet.sock, usb.sock and usbpeer.sock.
// Exit status: 0 the guest's tests passed, 1 they failed, 2 QEMU died, 3 the bed itself failed
// (QEMU did not start, the guest did not boot or finish in time).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/detail/UniqueFd.h"
#include "tests/drivers/host/Qmp.h"

namespace bed {
namespace {

using namespace std::chrono_literals;
using serial::platform::UniqueFd;
using Clock = std::chrono::steady_clock;

enum Exit : int { kPass = 0, kFail = 1, kQemuDied = 2, kBedFailed = 3 };

// Set by SIGTERM or SIGINT: the run ends and QEMU with it.
volatile sig_atomic_t interrupted = 0;
void OnInterrupt(int) { interrupted = 1; }

// QEMU 7.2 can crash when data reaches a usb-serial device while it is removed.
constexpr auto kQuietBeforeUnplug = 300ms;
constexpr auto kQuietAfterUnplug = 500ms;

struct Options {
  std::string dir;
  int bootTimeoutS = 120;
  int runTimeoutS = 600;
  std::map<std::string, nlohmann::json> devices;
  std::vector<std::string> qemu;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--boot-timeout") {
      options.bootTimeoutS = std::atoi(value.c_str());
    } else if (flag == "--run-timeout") {
      options.runTimeoutS = std::atoi(value.c_str());
    } else if (flag == "--device" && value.find('=') != std::string::npos) {
      auto device = nlohmann::json::parse(value.substr(value.find('=') + 1), nullptr, false);
      if (device.is_discarded()) return false;
      options.devices[value.substr(0, value.find('='))] = device;
    } else {
      return false;
    }
  }
  for (++i; i < argc; ++i) options.qemu.emplace_back(argv[i]);
  return !options.dir.empty() && !options.qemu.empty() && options.bootTimeoutS > 0 && options.runTimeoutS > 0;
}

void Say(const std::string& text) {
  std::printf("bed: %s\n", text.c_str());
  std::fflush(stdout);
}

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// The far end of ttyS1: a pty whose slave QEMU opens as the 16550's chardev.
struct Pty {
  UniqueFd master;
  UniqueFd slave;  // held so the master never reads EIO while QEMU reopens it
  std::string path;

  bool Open() {
    master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return false;
    path = ::ptsname(master.Get());
    slave.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios raw{};
    if (!slave.Valid() || ::tcgetattr(slave.Get(), &raw) != 0) return false;
    ::cfmakeraw(&raw);
    return ::tcsetattr(slave.Get(), TCSANOW, &raw) == 0;
  }
};

// Carries bytes both ways between two chardev sockets. It always reads: QEMU's usb-serial waits
// for its chardev to take every byte, with the whole machine stopped, so a peer that is the same
// machine's UART would never read again. What a side cannot take yet waits here.
class Relay {
 public:
  bool Connect(const std::string& a, const std::string& b) {
    ends_[0].Reset(ConnectLocal(a, Deadline::After(5s)));
    ends_[1].Reset(ConnectLocal(b, Deadline::After(5s)));
    return ends_[0].Valid() && ends_[1].Valid();
  }
  void AddTo(std::vector<pollfd>& fds) const {
    for (int i = 0; i < 2; ++i) {
      fds.push_back({ends_[i].Get(), static_cast<short>(POLLIN | (pending_[i].empty() ? 0 : POLLOUT)), 0});
    }
  }
  // Serves the two entries AddTo added, starting at `fds`.
  void Serve(const pollfd* fds) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & POLLIN) {
        char chunk[16384];
        const ssize_t n = ::read(ends_[i].Get(), chunk, sizeof chunk);
        if (n > 0) pending_[1 - i].append(chunk, static_cast<std::size_t>(n));
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (pending_[i].empty() || (held_ && i == 0)) continue;
      const ssize_t n = ::send(ends_[i].Get(), pending_[i].data(), pending_[i].size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) pending_[i].erase(0, static_cast<std::size_t>(n));
    }
  }
  // While held, nothing goes to the first end (the usb-serial): QEMU 7.2 can crash when data
  // reaches a usb-serial device while it is removed. What was on its way there is lost with it.
  void Hold(bool held) {
    held_ = held;
    if (!held) pending_[0].clear();
  }

 private:
  UniqueFd ends_[2];
  std::string pending_[2];  // what waits to go to each end
  bool held_ = false;
};

class Machine {
 public:
  explicit Machine(Options options) : options_(std::move(options)) {}

  int Run() {
    if (!pty_.Open()) return Fail(kBedFailed, "could not open the pty for ttyS1");
    if (!Start()) return Fail(kBedFailed, "QEMU did not start");
    started_ = Clock::now();
    if (!qmp_.Connect(options_.dir + "/qmp.sock", Deadline::After(20s))) {
      ReadWhatIsThere();
      return Ended() ? Fail(kBedFailed, "QEMU did not start: " + tail_)
                     : Fail(kBedFailed, "QMP did not answer: " + tail_);
    }
    telnet_.Reset(ConnectLocal(options_.dir + "/telnet.sock", Deadline::After(5s)));
    if (!telnet_.Valid()) return Fail(kBedFailed, "ttyS2's telnet chardev did not answer");
    if (!relay_.Connect(options_.dir + "/usb.sock", options_.dir + "/usbpeer.sock")) {
      return Fail(kBedFailed, "the usb-serial's chardevs did not answer");
    }
    return Follow();
  }

  ~Machine() { Stop(); }

 private:
  bool Start() {
    std::vector<std::string> args = options_.qemu;
    for (std::string& arg : args) {
      if (const auto at = arg.find("@PTY@"); at != std::string::npos) arg.replace(at, 5, pty_.path);
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // QEMU never outlives the bed
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    ::close(out[1]);
    console_.Reset(out[0]);
    return true;
  }

  // Reads the console and serves the pty and telnet sockets until the guest is done.
  int Follow() {
    const Deadline bootBy = Deadline::After(std::chrono::seconds(options_.bootTimeoutS));
    const Deadline runBy = Deadline::After(std::chrono::seconds(options_.runTimeoutS));
    std::string line;
    while (true) {
      std::vector<pollfd> fds = {
          {console_.Get(), POLLIN, 0}, {pty_.master.Get(), POLLIN, 0}, {telnet_.Get(), POLLIN, 0}};
      relay_.AddTo(fds);
      const Deadline next = booted_ ? runBy : Earlier(bootBy, runBy);
      const int ready = ::poll(fds.data(), fds.size(), std::min(next.PollTimeoutMs(), 1000));
      if (ready < 0 && errno != EINTR) return Fail(kBedFailed, "poll failed");
      if (interrupted) return Fail(kBedFailed, "interrupted");
      if (!booted_ && bootBy.Expired()) return Fail(kBedFailed, "the guest did not boot in time");
      if (runBy.Expired()) return Fail(kBedFailed, "the guest did not finish in time");
      if (fds[1].revents & POLLIN) Echo();
      if (fds[2].revents & POLLIN) Drain(telnet_.Get());
      relay_.Serve(&fds[3]);
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char chunk[4096];
        const ssize_t n = ::read(console_.Get(), chunk, sizeof chunk);
        if (n <= 0) return QemuEnded();
        std::fwrite(chunk, 1, static_cast<std::size_t>(n), stdout);
        std::fflush(stdout);
        for (ssize_t i = 0; i < n; ++i) {
          if (chunk[i] != '\n') {
            line += chunk[i];
            continue;
          }
          if (const int verdict = Serve(line); verdict >= 0) return Finish(verdict);
          line.clear();
        }
        Remember(chunk, n);
      }
    }
  }

  // Carries out one console line's request; a verdict once the guest is done, else -1.
  int Serve(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find("@@bed ");
    if (at == std::string::npos) return -1;
    const std::string request = line.substr(at + 6);
    const std::string word = request.substr(0, request.find(' '));
    const std::string id = request.find(' ') == std::string::npos ? "" : request.substr(request.find(' ') + 1);
    if (word == "booted") {
      booted_ = true;
      Say("the guest booted " + std::to_string(Seconds(Clock::now() - started_)) + " s after QEMU started");
    } else if (word == "unplug") {
      relay_.Hold(true);
      Serve(kQuietBeforeUnplug);
      const auto answer = qmp_.Execute("device_del", {{"id", id}}, Deadline::After(10s));
      const bool gone = answer && answer->contains("return") && qmp_.WaitEvent("DEVICE_DELETED", Deadline::After(10s));
      Serve(kQuietAfterUnplug);
      relay_.Hold(false);
      Say(gone ? "unplugged " + id : "could not unplug " + id);
    } else if (word == "plug" && options_.devices.contains(id)) {
      const auto answer = qmp_.Execute("device_add", options_.devices[id], Deadline::After(10s));
      Say(answer && answer->contains("return") ? "plugged " + id : "could not plug " + id);
    } else if (word == "break") {
      static const char kBreak[] = {'\xff', '\xf3'};
      Say(::write(telnet_.Get(), kBreak, 2) == 2 ? "sent a telnet BREAK into ttyS2" : "could not send a BREAK");
    } else if (word == "done") {
      return id == "pass" ? kPass : kFail;
    }
    return -1;
  }

  // Keeps the pty's echo and the relay going for a while, as the console waits.
  void Serve(Clock::duration span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      std::vector<pollfd> fds = {{pty_.master.Get(), POLLIN, 0}};
      relay_.AddTo(fds);
      ::poll(fds.data(), fds.size(), 10);
      if (fds[0].revents & POLLIN) Echo();
      relay_.Serve(&fds[1]);
    }
  }

  void Echo() {
    char chunk[4096];
    const ssize_t n = ::read(pty_.master.Get(), chunk, sizeof chunk);
    for (ssize_t sent = 0; n > 0 && sent < n;) {
      const ssize_t m = ::write(pty_.master.Get(), chunk + sent, static_cast<std::size_t>(n - sent));
      if (m > 0)
        sent += m;
      else if (errno != EAGAIN && errno != EINTR)
        return;
      else
        std::this_thread::sleep_for(1ms);
    }
  }

  static void Drain(int fd) {
    char chunk[256];
    (void)::read(fd, chunk, sizeof chunk);
  }

  // What QEMU has written so far, for the report of a start that failed.
  void ReadWhatIsThere() {
    pollfd entry{console_.Get(), POLLIN, 0};
    char chunk[4096];
    for (ssize_t n = 1; n > 0 && ::poll(&entry, 1, 100) > 0;) {
      n = ::read(console_.Get(), chunk, sizeof chunk);
      if (n > 0) Remember(chunk, n);
    }
  }

  // The last console bytes, for a report of how QEMU ended.
  void Remember(const char* chunk, ssize_t n) {
    tail_.append(chunk, static_cast<std::size_t>(n));
    if (tail_.size() > 2000) tail_.erase(0, tail_.size() - 2000);
  }

  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    rusage usage{};
    if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
    Record(status, usage);
    return true;
  }

  void Record(int status, const rusage& usage) {
    pid_ = 0;
    status_ = status;
    cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }

  // Waits for QEMU to end on its own (the guest powers off), then ends it by its pid.
  void Stop(Clock::duration grace = 0s) {
    for (const auto until = Clock::now() + grace; !Ended() && Clock::now() < until;) std::this_thread::sleep_for(50ms);
    for (const int signal : {SIGTERM, SIGKILL}) {
      if (pid_ <= 0) return;
      ::kill(pid_, signal);
      for (const auto until = Clock::now() + 3s; !Ended() && Clock::now() < until;) std::this_thread::sleep_for(20ms);
    }
  }

  int QemuEnded() {
    Stop(5s);
    const std::string how = WIFSIGNALED(status_) ? "by signal " + std::to_string(WTERMSIG(status_))
                                                 : "with status " + std::to_string(WEXITSTATUS(status_));
    if (!booted_ && WIFEXITED(status_) && WEXITSTATUS(status_) != 0)
      return Fail(kBedFailed, "QEMU did not start (" + how + ")");
    return Fail(kQemuDied, "QEMU died " + how + " before the guest was done");
  }

  int Finish(int verdict) {
    Stop(20s);
    Say("the run took " + std::to_string(Seconds(Clock::now() - started_)) + " s; QEMU used " +
        std::to_string(cpuSeconds_) + " s of CPU");
    Say(verdict == kPass ? "the guest's tests passed" : "the guest's tests FAILED");
    return verdict;
  }

  int Fail(int code, const std::string& why) {
    Stop();
    Say("FAILED: " + why);
    return code;
  }

  Options options_;
  Pty pty_;
  Qmp qmp_;
  Relay relay_;
  UniqueFd console_;
  UniqueFd telnet_;
  pid_t pid_ = 0;
  int status_ = 0;
  double cpuSeconds_ = 0;
  bool booted_ = false;
  Clock::time_point started_ = Clock::now();
  std::string tail_;
};

}  // namespace
}  // namespace bed

int main(int argc, char** argv) {
  bed::Options options;
  if (!bed::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s --dir DIR --boot-timeout S --run-timeout S [--device ID=JSON]... -- QEMU ARGS\n",
                 argv[0]);
    return bed::kBedFailed;
  }
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = bed::OnInterrupt;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return bed::Machine(std::move(options)).Run();
}
