// The real vantiro binary on the virtual X server that scripts/with-xvfb started for this test
// (DISPLAY), driven as a user drives it: xdotool clicks "Otwórz port" and "Wyślij", the test
// answers on the far end of a pty (COM1), and the window is closed through its close box (the
// window manager's WM_DELETE_WINDOW). The program must exit with 0 and release the port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"
#include "tests/app/CloseBox.h"
#include "tests/support/PtyPair.h"

extern char** environ;

namespace {

using serial::platform::Deadline;
using serial::platform::UniqueFd;
using serial::testing_support::PtyPair;
using namespace std::chrono_literals;

// Only a guard against a hang: no step relies on it for timing.
constexpr auto kHangGuard = 30s;

// A child process, killed and reaped when the object goes unless it was waited for.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    for (const std::string& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environment.data()) != 0) pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  bool Started() const { return pid_ > 0; }
  // The exit status once it has ended by itself within the guard; nothing otherwise.
  std::optional<int> Wait() {
    const Deadline deadline = Deadline::After(kHangGuard);
    int status = 0;
    while (!deadline.Expired()) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("QT_QPA_PLATFORM=") || text.starts_with("VANTIRO_PORTS=") ||
        text.starts_with("WAYLAND_DISPLAY=")) {
      continue;
    }
    env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs a command to its end; its standard output, or nothing when it failed.
std::optional<std::string> RunTool(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(out[0]);
  std::vector<std::string> command = {"timeout", "20"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::string output;
  {
    UniqueFd writeEnd(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = Environment({});
    std::vector<char*> environment;
    for (const std::string& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    writeEnd.Reset();
    char buffer[256];
    for (ssize_t got; (got = ::read(readEnd.Get(), buffer, sizeof buffer)) != 0;) {
      if (got > 0)
        output.append(buffer, static_cast<std::size_t>(got));
      else if (errno != EINTR)
        break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  }
  return output;
}

// Reads from the master until `text` has come, waiting through the time before the slave opens.
bool FarEndReceives(const PtyPair& pty, const std::string& text) {
  const Deadline deadline = Deadline::After(kHangGuard);
  std::string received;
  char buffer[256];
  while (received.find(text) == std::string::npos && !deadline.Expired()) {
    const ssize_t got = ::read(pty.Master(), buffer, sizeof buffer);
    if (got > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // Nobody has the slave open yet (EIO), or nothing has come (EAGAIN).
    pollfd entry{pty.Master(), POLLIN, 0};
    ::poll(&entry, 1, 20);
    if (entry.revents & POLLHUP) std::this_thread::sleep_for(20ms);
  }
  return received.find(text) != std::string::npos;
}

bool FarEndSeesHangUp(const PtyPair& pty) {
  const Deadline deadline = Deadline::After(kHangGuard);
  char buffer[256];
  while (!deadline.Expired()) {
    const ssize_t got = ::read(pty.Master(), buffer, sizeof buffer);
    if (got < 0 && errno == EIO) return true;
    pollfd entry{pty.Master(), POLLIN, 0};
    ::poll(&entry, 1, 50);
  }
  return false;
}

TEST(EndToEnd, OpenSendAndCloseTheWindow) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "run it under scripts/with-xvfb";
  PtyPair pty;
  ASSERT_TRUE(pty.Valid());

  Child tester({VANTIRO_BINARY}, Environment({"VANTIRO_PORTS=COM1=" + pty.SlavePath()}));
  ASSERT_TRUE(tester.Started());
  const auto found = RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vantiro$"});
  ASSERT_TRUE(found.has_value()) << "the window did not show";
  const std::string window = found->substr(0, found->find('\n'));

  // "Otwórz port" at (8, 16), 87 x 28; "Wyślij" at (8, 38) on the panel at (8, 76), 129 x 25.
  ASSERT_TRUE(RunTool({"xdotool", "mousemove", "--window", window, "51", "30", "click", "1"}));
  ASSERT_TRUE(RunTool({"xdotool", "mousemove", "--window", window, "80", "126", "click", "1"}));
  ASSERT_TRUE(FarEndReceives(pty, "Tekst Testowy\r\n"));
  ASSERT_TRUE(pty.Write("Tekst Testowy\r\n"));

  ASSERT_TRUE(app::testing_support::PressCloseBox(display, std::stoul(window)));
  const std::optional<int> status = tester.Wait();
  ASSERT_TRUE(status.has_value()) << "the tester did not end after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(FarEndSeesHangUp(pty));
}

}  // namespace
