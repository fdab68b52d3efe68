#pragma once
// A real network-to-serial converter for tests: Debian's ser2net, started on 127.0.0.1 with a
// configuration file the test writes, serving the slave of a pty whose master the test holds as
// the far end of the line. It is stopped by its process id, and killed with the test process.
// Never given the system's own configuration: its device is always the test's pty.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::testing_support {

using platform::Deadline;
using platform::UniqueFd;

class Ser2net {
 public:
  enum class Protocol { Rfc2217, Raw };
  // One device served on one port.
  struct Connection {
    std::string devicePath;
    Protocol protocol;
  };

  // Starts ser2net for `devicePath` and waits until it listens. On failure Valid() is false and
  // Failure() says why.
  Ser2net(const std::string& devicePath, Protocol protocol)
      : Ser2net(std::vector<Connection>{{devicePath, protocol}}) {}
  // The same for several devices, each on a port of its own (Target(i)).
  explicit Ser2net(const std::vector<Connection>& connections) {
    char directory[] = "/tmp/vantiro-ser2net-XXXXXX";
    if (::mkdtemp(directory) == nullptr) {
      failure_ = "no temporary directory";
      return;
    }
    directory_ = directory;
    const std::string config = directory_ + "/ser2net.yaml";
    std::ofstream file(config);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const Connection& connection = connections[i];
      int port = FreePort();
      while (std::any_of(ports_.begin(), ports_.end(), [port](const Port& p) { return p.port == port; })) {
        port = FreePort();
      }
      ports_.push_back({port, connection.protocol});
      file << "connection: &device" << i << "\n"
           << "  accepter: " << (connection.protocol == Protocol::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
           << "127.0.0.1," << ports_.back().port << "\n"
           << "  connector: serialdev," << connection.devicePath
           << ",9600n81,local\n"
           // Bytes from the device go out at once instead of in batches after a pause, and
           // move in 64 KiB buffers instead of 64 bytes.
           << "  options:\n"
           << "    chardelay: false\n"
           << "    dev-to-net-bufsize: 65536\n"
           << "    net-to-dev-bufsize: 65536\n";
    }
    file.close();
    Start(config);
  }
  ~Ser2net() {
    Stop();
    if (!directory_.empty()) {
      std::remove((directory_ + "/ser2net.yaml").c_str());
      std::remove((directory_ + "/ser2net.log").c_str());
      std::remove((directory_ + "/ser2net.pid").c_str());
      ::rmdir(directory_.c_str());
    }
  }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool Valid() const { return pid_ > 0; }
  const std::string& Failure() const { return failure_; }
  pid_t Pid() const { return pid_; }

  // What the port map takes: rfc2217://127.0.0.1:PORT or tcp://127.0.0.1:PORT.
  std::string Target(std::size_t connection = 0) const {
    const Port& port = ports_.at(connection);
    return std::string(port.protocol == Protocol::Rfc2217 ? "rfc2217://" : "tcp://") +
           "127.0.0.1:" + std::to_string(port.port);
  }
  std::u16string DeviceName(std::size_t connection = 0) const {
    const std::string name = "\\\\.\\" + Target(connection);
    return std::u16string(name.begin(), name.end());
  }
  int TcpPort(std::size_t connection = 0) const { return ports_.at(connection).port; }

  // Ends it with `signal` (SIGTERM: as an operator stops it; SIGKILL: as a crash) and reaps it.
  void Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    const Deadline guard = Deadline::After(std::chrono::seconds(10));
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (guard.Expired()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }

 private:
  // A port nobody listens on now; ser2net takes it right after.
  static int FreePort() {
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

  // Whether something listens on every port, from the kernel's table (a probe connection would
  // make ser2net open the device).
  bool Listening() const {
    std::size_t listening = 0;
    for (const Port& port : ports_) {
      std::ifstream table("/proc/net/tcp");
      char wanted[32];
      std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port.port);
      std::string line;
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {
          ++listening;
          break;
        }
      }
    }
    return listening == ports_.size();
  }

  void Start(const std::string& config) {
    const std::string log = directory_ + "/ser2net.log";
    const std::string pidFile = directory_ + "/ser2net.pid";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      failure_ = "fork failed";
      return;
    }
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      // -n: stay in the foreground, -u: no UUCP lock files, -c: this configuration only.
      ::execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(), nullptr);
      ::_exit(127);
    }
    pid_ = child;
    const Deadline guard = Deadline::After(std::chrono::seconds(10));
    while (!Listening()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "ser2net could not be run (scripts/test installs the ser2net package)"
                       : "ser2net ended at start; its log: " + ReadAll(log);
        return;
      }
      if (guard.Expired()) {
        Stop(SIGKILL);
        failure_ = "ser2net did not listen in time; its log: " + ReadAll(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  struct Port {
    int port;
    Protocol protocol;
  };
  std::vector<Port> ports_;
  std::string directory_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace serial::testing_support
