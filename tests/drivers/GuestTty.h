#pragma once
// The far ends inside the emulated machine: a tty opened raw by the test (the gadget's ttyGS0,
// or the other device of the pci-serial/usb-serial pair), an echo of one on a thread of its own,
// the tty each driver holds now (names change on a re-plug), and the requests to the host.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"

namespace drivers {

using namespace std::chrono_literals;
using serial::platform::Deadline;
using serial::platform::UniqueFd;
using Clock = std::chrono::steady_clock;

class RawTty {
 public:
  explicit RawTty(const std::string& path) : path_(path) {
    fd_.Reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios raw{};
    if (!fd_.Valid() || ::tcgetattr(fd_.Get(), &raw) != 0) {
      fd_.Reset();
      return;
    }
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B115200);
    raw.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd_.Get(), TCSANOW, &raw) != 0) fd_.Reset();
    ::tcflush(fd_.Get(), TCIOFLUSH);
  }

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  void Close() { fd_.Reset(); }

  bool Write(const std::string& bytes, Clock::duration limit = 20s) const {
    const Deadline deadline = Deadline::After(limit);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_.Get(), bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      else if (!WaitFor(POLLOUT, deadline))
        return false;
    }
    return true;
  }

  std::string Read(std::size_t atLeast, Clock::duration within) const {
    const Deadline deadline = Deadline::After(within);
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < atLeast) {
      const ssize_t n = ::read(fd_.Get(), chunk, sizeof chunk);
      if (n > 0)
        bytes.append(chunk, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        break;
      else if (!WaitFor(POLLIN, deadline))
        break;
    }
    return bytes;
  }

 private:
  bool WaitFor(short events, const Deadline& deadline) const {
    while (true) {
      pollfd entry{fd_.Get(), events, 0};
      const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
      if (ready > 0) return (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 || (entry.revents & events);
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  std::string path_;
  UniqueFd fd_;
};

// Sends back every byte that reaches the tty until it is destroyed.
class Echo {
 public:
  explicit Echo(const std::string& path) : tty_(path), thread_([this] { Run(); }) {}
  ~Echo() {
    stop_ = true;
    thread_.join();
  }
  bool Valid() const { return tty_.Valid(); }

 private:
  void Run() {
    while (!stop_ && tty_.Valid()) {
      const std::string got = tty_.Read(1, 20ms);
      if (!got.empty() && !tty_.Write(got)) return;
    }
  }

  RawTty tty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "/dev/<tty>" of the first tty whose driver is `driver` (ftdi_sio, cdc_acm), or "" if none.
inline std::string TtyOfDriver(const std::string& driver) {
  std::error_code error;
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    const auto link = std::filesystem::read_symlink(entry.path() / "device" / "driver", error);
    if (!error && link.filename() == driver && (found.empty() || entry.path().filename().string() < found)) {
      found = entry.path().filename().string();
    }
  }
  return found.empty() ? "" : "/dev/" + found;
}

// "/dev/<tty>" of the 16550 at an ISA I/O port, or "" if none.
inline std::string IsaUartAt(unsigned long ioPort) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    std::FILE* file = std::fopen((entry.path() / "port").c_str(), "r");
    if (file == nullptr) continue;
    unsigned long port = 0;
    const bool read = std::fscanf(file, "%lx", &port) == 1;
    std::fclose(file);
    if (read && port == ioPort) return "/dev/" + entry.path().filename().string();
  }
  return "";
}

// "/dev/<tty>" of the n-th UART of the PCI serial cards (driver "serial"), in PCI address order.
inline std::string PciUart(std::size_t n) {
  std::error_code error;
  std::vector<std::pair<std::string, std::string>> found;  // PCI address, tty
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    const auto device = std::filesystem::canonical(entry.path() / "device", error);
    if (error) continue;
    const auto driver = std::filesystem::read_symlink(device / "driver", error);
    if (!error && driver.filename() == "serial" && device.string().find("/pci") != std::string::npos) {
      found.emplace_back(device.filename().string(), entry.path().filename().string());
    }
  }
  std::sort(found.begin(), found.end());
  return n < found.size() ? "/dev/" + found[n].second : "";
}

// Waits until the driver has a tty and its node; returns it, or "" on time-out.
inline std::string WaitForTty(const std::string& driver, Clock::duration limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    const std::string now = TtyOfDriver(driver);
    if (!now.empty() && std::filesystem::exists(now)) return now;
  }
  return "";
}

// Waits until the path is there (or gone); false on time-out.
inline bool WaitForPath(const std::string& path, bool present, Clock::duration limit) {
  for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (std::filesystem::exists(path) == present) return true;
  }
  return false;
}

// A request to the host side, on the console; the host carries it out before reading on.
inline void AskHost(const std::string& request) {
  std::printf("\n@@bed %s\n", request.c_str());
  std::fflush(stdout);
}

}  // namespace drivers
