#pragma once
// Far ends of the line for the tester's tests: a thread that reads what the tester sends and
// answers through a rule (echo, drop or change some bytes, say nothing). On a pty the thread
// holds the master; on a virtual pair it holds the other end through a component of its own.
// Never a real serial device.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/check/CheckPort.h"
#include "serial/ComPort.h"
#include "serial/platform/detail/UniqueFd.h"
#include "tests/support/PtyPair.h"

namespace app::check::testing_support {

// Appends the answer to the byte of number `index` (counted from 0 over the whole run).
using Answer = std::function<void(std::uint64_t index, std::uint8_t byte, std::vector<std::uint8_t>& out)>;

inline Answer Echo() {
  return [](std::uint64_t, std::uint8_t byte, std::vector<std::uint8_t>& out) { out.push_back(byte); };
}
inline Answer DropEvery(std::uint64_t n) {
  return [n](std::uint64_t index, std::uint8_t byte, std::vector<std::uint8_t>& out) {
    if ((index + 1) % n != 0) out.push_back(byte);
  };
}
inline Answer ChangeEvery(std::uint64_t n) {
  return [n](std::uint64_t index, std::uint8_t byte, std::vector<std::uint8_t>& out) {
    out.push_back((index + 1) % n == 0 ? static_cast<std::uint8_t>(byte ^ 0x01) : byte);
  };
}
// Answers each byte only once `lag` more have come: the echo falls behind by that many bytes.
inline Answer LagBy(std::size_t lag) {
  auto held = std::make_shared<std::deque<std::uint8_t>>();
  return [held, lag](std::uint64_t, std::uint8_t byte, std::vector<std::uint8_t>& out) {
    held->push_back(byte);
    if (held->size() <= lag) return;
    out.push_back(held->front());
    held->pop_front();
  };
}
inline Answer Silent() {
  return [](std::uint64_t, std::uint8_t, std::vector<std::uint8_t>&) {};
}

// Runs `answer` over what the master of a pty reads, writing the answers back.
class PtyFarEnd {
 public:
  explicit PtyFarEnd(Answer answer) : answer_(std::move(answer)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    // Held open so the master never sees a hang-up while the tester has its end closed. The
    // tester's exclusive open still succeeds: this opener takes no lock.
    if (pty_.Valid()) slave_.Reset(::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyFarEnd() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
  }
  PtyFarEnd(const PtyFarEnd&) = delete;
  PtyFarEnd& operator=(const PtyFarEnd&) = delete;

  bool Valid() const { return pty_.Valid() && slave_.Valid() && stop_.Valid(); }
  const std::string& Path() const { return pty_.SlavePath(); }

 private:
  void Run() {
    std::vector<std::uint8_t> out;
    std::uint64_t index = 0;
    std::uint8_t in[4096];
    for (;;) {
      pollfd fds[2] = {{pty_.Master(), static_cast<short>(out.empty() ? POLLIN : POLLIN | POLLOUT), 0},
                       {stop_.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        const ssize_t got = ::read(pty_.Master(), in, sizeof in);
        for (ssize_t i = 0; i < got; ++i) answer_(index++, in[i], out);
      }
      if (!out.empty()) {
        const ssize_t written = ::write(pty_.Master(), out.data(), out.size());
        if (written > 0) out.erase(out.begin(), out.begin() + written);
      }
    }
  }

  serial::testing_support::PtyPair pty_;
  serial::platform::UniqueFd slave_;
  Answer answer_;
  serial::platform::UniqueFd stop_;
  std::thread thread_;
};

// A cable between two ptys: what the tester writes to one slave comes out of the other, each
// way through its own rule (Echo() passes every byte). A thread holds both masters.
class PtyCable {
 public:
  PtyCable(Answer forth, Answer back) : answers_{std::move(forth), std::move(back)}, stop_(::eventfd(0, EFD_CLOEXEC)) {
    for (int i = 0; i < 2; ++i) {
      if (ptys_[i].Valid()) {
        slaves_[i].Reset(::open(ptys_[i].SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      }
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyCable() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
  }
  PtyCable(const PtyCable&) = delete;
  PtyCable& operator=(const PtyCable&) = delete;

  bool Valid() const { return ptys_[0].Valid() && ptys_[1].Valid() && slaves_[0].Valid() && slaves_[1].Valid(); }
  const std::string& Path(int end) const { return ptys_[end].SlavePath(); }

 private:
  void Run() {
    std::vector<std::uint8_t> out[2];
    std::uint64_t index[2] = {0, 0};
    std::uint8_t in[4096];
    for (;;) {
      pollfd fds[3];
      for (int i = 0; i < 2; ++i) {
        // Bytes read at end i go out at the other end.
        fds[i] = {ptys_[i].Master(), static_cast<short>(out[1 - i].empty() ? POLLIN : POLLIN | POLLOUT), 0};
      }
      fds[2] = {stop_.Get(), POLLIN, 0};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (fds[2].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & POLLIN) {
          const ssize_t got = ::read(ptys_[i].Master(), in, sizeof in);
          for (ssize_t k = 0; k < got; ++k) answers_[i](index[i]++, in[k], out[i]);
        }
      }
      for (int i = 0; i < 2; ++i) {
        if (out[i].empty()) continue;
        const ssize_t written = ::write(ptys_[1 - i].Master(), out[i].data(), out[i].size());
        if (written > 0) out[i].erase(out[i].begin(), out[i].begin() + written);
      }
    }
  }

  serial::testing_support::PtyPair ptys_[2];
  serial::platform::UniqueFd slaves_[2];
  Answer answers_[2];
  serial::platform::UniqueFd stop_;
  std::thread thread_;
};

// Called after each answer with the far end's port and the bytes it has received so far.
using AfterAnswer = std::function<void(serial::TComPort& port, std::uint64_t received)>;

// Runs `answer` over what one end of a virtual pair receives, at the far end's own line
// settings (a rate or parity unlike the tester's gives line errors at both ends).
class VirtualFarEnd {
 public:
  VirtualFarEnd(const std::string& name, const LineSettings& line, Answer answer, AfterAnswer after = {})
      : answer_(std::move(answer)), after_(std::move(after)) {
    port_.SetPort(PortName(name));
    Configure(port_, line, 64 * 1024, 1000);
    // A read ends with what is there after at most 50 ms, so the thread sees the stop soon.
    port_.Timeouts().SetReadTotalConstant(50);
    port_.Open();
    thread_ = std::thread([this] { Run(); });
  }
  ~VirtualFarEnd() {
    stopping_ = true;
    thread_.join();
  }
  VirtualFarEnd(const VirtualFarEnd&) = delete;
  VirtualFarEnd& operator=(const VirtualFarEnd&) = delete;

  // Bytes this end has received.
  std::uint64_t Received() const { return received_; }

 private:
  void Run() {
    std::vector<std::uint8_t> in(4096);
    std::vector<std::uint8_t> out;
    try {
      while (!stopping_) {
        const std::int32_t got = port_.Read(in.data(), static_cast<std::int32_t>(in.size()));
        out.clear();
        for (std::int32_t i = 0; i < got; ++i) answer_(received_++, in[static_cast<std::size_t>(i)], out);
        if (!out.empty()) port_.Write(out.data(), static_cast<std::int32_t>(out.size()));
        if (got > 0 && after_) after_(port_, received_);
      }
    } catch (const std::exception&) {
      // The end was unplugged or closed under the test: nothing more to answer.
    }
  }

  serial::TComPort port_{nullptr};
  Answer answer_;
  AfterAnswer after_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> received_{0};
  std::thread thread_;
};

}  // namespace app::check::testing_support
