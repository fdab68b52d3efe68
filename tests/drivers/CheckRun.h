#pragma once
// vantiro-check run as a technician runs it, inside the emulated machine: its own process, a port
// map given in VANTIRO_PORTS (or none: discovery), its JSON report read back. The program's path
// comes from VANTIRO_CHECK.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace drivers {

struct CheckRun {
  int exitCode = -1;  // -1: it did not end within its limit and was ended
  nlohmann::json report;
  std::chrono::steady_clock::duration took{};
  std::chrono::steady_clock::time_point endedAt{};
};

// Runs vantiro-check with `args`; `whileRunning` is called once it has started (it may unplug
// the port); the run is ended by its pid if it outlives `limit`.
inline CheckRun RunCheck(const std::vector<std::string>& args, const std::string& ports,
                         const std::function<void()>& whileRunning = {},
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
  CheckRun run;
  const char* program = std::getenv("VANTIRO_CHECK");
  int out[2];
  if (!program || ::pipe2(out, O_CLOEXEC) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    if (ports.empty())
      ::unsetenv("VANTIRO_PORTS");
    else
      ::setenv("VANTIRO_PORTS", ports.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (whileRunning) whileRunning();
  std::string text;
  const auto until = start + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd entry{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.endedAt = std::chrono::steady_clock::now();
  run.took = run.endedAt - start;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.report = nlohmann::json::parse(text, nullptr, false);
  return run;
}

}  // namespace drivers
