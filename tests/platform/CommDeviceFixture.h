#pragma once
// The engine's tests run alike on every kind of line: a device opened through CreateFileW with
// the test holding the far end of its line. A new back end joins them with a FarEnd of its own
// and a Line value; every test of the CommDeviceTest suite then runs on it too.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "serial/platform/Comm.h"
#include "serial/platform/Events.h"
#include "serial/platform/Handles.h"
#include "serial/platform/LastError.h"
#include "serial/platform/Waits.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "tests/platform/PtyPair.h"

namespace serial::platform::testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The other end of the line, held by the test: a pty master, or the far end of a virtual pair.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual std::u16string DeviceName() const = 0;
  virtual void Send(const std::string& bytes) = 0;
  // What has arrived so far, waiting up to `within` for at least `atLeast` bytes.
  virtual std::string Receive(std::size_t atLeast, Clock::duration within) = 0;
  // The device vanishes: the pty's master closes, the virtual port is unplugged.
  virtual void Vanish() = 0;
};

class PtyFarEnd final : public FarEnd {
 public:
  std::u16string DeviceName() const override {
    const std::string path = pty_.SlavePath();
    return u"\\\\.\\" + std::u16string(path.begin(), path.end());
  }
  void Send(const std::string& bytes) override { ASSERT_TRUE(pty_.Write(bytes)); }
  std::string Receive(std::size_t atLeast, Clock::duration within) override {
    return pty_.Read(atLeast, std::chrono::duration_cast<std::chrono::milliseconds>(within));
  }
  void Vanish() override { pty_.CloseMaster(); }

 private:
  PtyPair pty_;
};

class VirtualFarEnd final : public FarEnd {
 public:
  VirtualFarEnd() : name_("pair/engine" + std::to_string(++counter_)) {
    VirtualPorts::Control(name_ + "/a")->SetInstant(true);
    far_ = OpenVirtualDevice(name_ + "/b");
  }
  std::u16string DeviceName() const override {
    const std::string name = "\\\\.\\virtual:" + name_ + "/a";
    return std::u16string(name.begin(), name.end());
  }
  // Waits for room as a line does, up to a hang guard.
  void Send(const std::string& bytes) override {
    std::size_t sent = 0;
    for (const auto until = Clock::now() + 10s; sent < bytes.size() && Clock::now() < until;) {
      const ssize_t n = far_->Transmit(std::span(reinterpret_cast<const BYTE*>(bytes.data()) + sent, bytes.size() - sent));
      ASSERT_GE(n, 0);
      sent += static_cast<std::size_t>(n);
      if (sent < bytes.size()) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sent, bytes.size());
  }
  std::string Receive(std::size_t atLeast, Clock::duration within) override {
    std::string got;
    const auto until = Clock::now() + within;
    BYTE chunk[4096];
    while (got.size() < atLeast && Clock::now() < until) {
      const ssize_t n = far_->Receive(chunk);
      if (n > 0) got.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  void Vanish() override { VirtualPorts::Control(name_ + "/a")->Unplug(); }

 private:
  static inline int counter_ = 0;
  std::string name_;
  std::unique_ptr<CommBackend> far_;
};

enum class Line { Virtual, Pty };

inline std::unique_ptr<FarEnd> MakeFarEnd(Line line) {
  if (line == Line::Pty) return std::make_unique<PtyFarEnd>();
  return std::make_unique<VirtualFarEnd>();
}

inline const char* LineName(const testing::TestParamInfo<Line>& info) {
  return info.param == Line::Virtual ? "Virtual" : "Pty";
}

inline HANDLE OpenDevice(const FarEnd& far) {
  return CreateFileW(far.DeviceName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, 0);
}

// An overlapped block with its own manual-reset event.
struct Block {
  Block() { overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
  ~Block() { CloseHandle(overlapped.hEvent); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  bool Ended(DWORD ms = 5000) const { return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0; }
  OVERLAPPED overlapped{};
};

class CommDeviceTest : public testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    far_ = MakeFarEnd(GetParam());
    device_ = OpenDevice(*far_);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
    SetTimeouts({MAXDWORD, 0, 0, 0, 0});
  }
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  }

  void SetTimeouts(COMMTIMEOUTS timeouts) { ASSERT_TRUE(SetCommTimeouts(device_, &timeouts)); }

  // Runs a read of `count` bytes to its end; returns the bytes.
  std::string ReadAll(DWORD count) {
    Block block;
    std::string buffer(count, '\0');
    DWORD done = 0;
    if (!ReadFile(device_, buffer.data(), count, &done, &block.overlapped)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_TRUE(GetOverlappedResult(device_, &block.overlapped, &done, TRUE)) << GetLastError();
    }
    buffer.resize(done);
    return buffer;
  }

  std::unique_ptr<FarEnd> far_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

}  // namespace serial::platform::testing_support
