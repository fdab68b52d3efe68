// Start-up: the vantiro binary started afresh each time, with VANTIRO_FIRST_PAINT_FD naming a
// pipe; the time runs from just before the spawn to the byte the window writes after its first
// paint. The last start-up of each platform then idles, and its resident memory is read. The CPU
// time each start-up used (to its kill) is shown beside: on a busy machine it moves far less.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/app/AppSections.h"
#include "bench/comm/Failure.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"
#include "tests/support/LatencyStats.h"

extern char** environ;

namespace vantiro::bench {

namespace {

using Clock = std::chrono::steady_clock;
using serial::platform::Deadline;
using serial::platform::UniqueFd;

constexpr int kReportFd = 3;
// A start-up may take far longer than a round trip on a loaded machine.
constexpr auto kStartGuard = std::chrono::seconds(30);

std::vector<std::string> ChildEnvironment(const std::string& platform) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("VANTIRO_")) env.push_back(text);
  }
  env.push_back("QT_QPA_PLATFORM=" + platform);
  env.push_back("VANTIRO_PORTS=COM1=virtual:loopback");
  env.push_back("VANTIRO_FIRST_PAINT_FD=" + std::to_string(kReportFd));
  return env;
}

// A started tester: killed and reaped when the object goes.
class Tester {
 public:
  Tester(const std::string& platform, Clock::duration& toFirstPaint) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) FailWithErrno("pipe2");
    UniqueFd readEnd(report[0]);
    UniqueFd writeEnd(report[1]);
    const std::vector<std::string> env = ChildEnvironment(platform);
    std::vector<char*> environment;
    for (const std::string& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(VANTIRO_BINARY), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), kReportFd);

    const auto start = Clock::now();
    const int spawned = ::posix_spawn(&pid_, VANTIRO_BINARY, &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw Failure("cannot start " + std::string(VANTIRO_BINARY));
    writeEnd.Reset();
    const Deadline deadline = Deadline::After(kStartGuard);
    for (;;) {
      pollfd entry{readEnd.Get(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) throw Failure("the window did not paint within 30 s (" + platform + ")");
      char byte;
      if (::read(readEnd.Get(), &byte, 1) != 1)
        throw Failure("the tester ended before its first paint (" + platform + ")");
      break;
    }
    toFirstPaint = Clock::now() - start;
  }
  Tester(const Tester&) = delete;
  Tester& operator=(const Tester&) = delete;
  ~Tester() { Stop(); }

  // Kills and reaps it; the CPU time (user + system) it used, in milliseconds.
  double Stop() {
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGKILL);
    rusage usage{};
    while (::wait4(pid_, nullptr, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  }

  // VmRSS from /proc, in MiB.
  double ResidentMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    }
    throw Failure("no VmRSS for the tester");
  }

 private:
  pid_t pid_ = -1;
};

void Measure(const AppOptions& options, const std::string& platform, Targets& targets) {
  LatencyStats times;
  // CPU milliseconds, kept as "microseconds" for the quantiles; steadier than time on a busy machine.
  LatencyStats cpu;
  double resident = 0;
  for (int run = 0; run < options.startups; ++run) {
    Clock::duration toFirstPaint{};
    Tester tester(platform, toFirstPaint);
    times.Add(toFirstPaint);
    if (run + 1 == options.startups) {
      std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
      resident = tester.ResidentMiB();
    }
    cpu.Add(std::chrono::microseconds(static_cast<long long>(tester.Stop())));
  }
  std::printf("%-12s %6zu %11.1f %11.1f %11.1f %11.1f %14.1f\n", platform.c_str(), times.Count(),
              times.Quantile(0) / 1000.0, times.Median() / 1000.0, times.Quantile(1) / 1000.0, cpu.Median(), resident);
  targets.AtMost("start-up to first paint, median, " + platform, times.Median() / 1000.0, 250.0, " ms");
  targets.AtMost("resident memory of the idle window, " + platform, resident, 60.0, " MiB");
}

}  // namespace

void RunStartupSection(const AppOptions& options, Targets& targets) {
  PrintSection("start-up of vantiro to its first paint (" + std::to_string(options.startups) +
               " runs per platform), then the idle window's resident memory");
  std::printf("%-12s %6s %11s %11s %11s %11s %14s\n", "platform", "runs", "min ms", "median ms", "max ms", "CPU ms",
              "idle RSS MiB");
  Measure(options, "offscreen", targets);
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    Measure(options, "xcb", targets);
  } else {
    targets.NotMeasured("start-up and memory on X", "no DISPLAY: run the benchmark under scripts/with-xvfb");
  }
}

}  // namespace vantiro::bench
