#pragma once
// The engine's tests run alike on every kind of line: a device opened through CreateFileW with
// the test holding the far end of its line (a pty's master, a virtual pair's other end, or a
// converter on the network played by the test). A new back end joins them with a FarEnd of its own
// and a Line value; every test of the CommDeviceTest suite then runs on it too. A test program
// of its own can bring more lines (the kernel's drivers in an emulated machine) through
// OtherLines(), and instantiate the suite on them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/devices/TelnetCodec.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "tests/support/FakeConverter.h"
#include "tests/support/PtyPair.h"

namespace serial::platform::testing_support {

using serial::testing_support::FakeConverter;
using serial::testing_support::PtyPair;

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
  // Runs the open; a far end that must answer while the device opens does it here.
  virtual HANDLE Open(const std::function<HANDLE()>& open) { return open(); }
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
      const ssize_t n =
          far_->Transmit(std::span(reinterpret_cast<const BYTE*>(bytes.data()) + sent, bytes.size() - sent));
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
      if (n > 0)
        got.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(1ms);
    }
    return got;
  }
  void Vanish() override { VirtualPorts::Control(name_ + "/a")->Unplug(); }

 private:
  static inline int counter_ = 0;
  std::string name_;
  std::unique_ptr<CommBackend> far_;
};

// A converter on the network, raw or speaking the com-port option.
class NetworkFarEnd final : public FarEnd, telnet::Handler {
 public:
  explicit NetworkFarEnd(bool rfc2217) : rfc2217_(rfc2217) { decoder_.SetBinary(true); }
  std::u16string DeviceName() const override {
    const std::string name = std::string("\\\\.\\") + (rfc2217_ ? "rfc2217://" : "tcp://") + converter_.Address();
    return std::u16string(name.begin(), name.end());
  }
  HANDLE Open(const std::function<HANDLE()>& open) override {
    auto opened = std::async(std::launch::async, open);
    EXPECT_TRUE(converter_.Accept());
    using namespace telnet;
    if (rfc2217_)
      converter_.Send(std::string{char(IAC), char(DO), 44, char(IAC), char(WILL), 0, char(IAC), char(DO), 0});
    return opened.get();
  }
  void Send(const std::string& bytes) override {
    std::string wire;
    for (const char c : bytes) {
      wire += c;
      if (rfc2217_ && static_cast<BYTE>(c) == telnet::IAC) wire += c;
    }
    ASSERT_TRUE(converter_.Send(wire));
  }
  std::string Receive(std::size_t atLeast, Clock::duration within) override {
    const auto until = Clock::now() + within;
    while (received_.size() < atLeast && Clock::now() < until) {
      // The wire holds at least as many bytes as the data it carries.
      std::string more = converter_.Receive(
          atLeast - received_.size(), std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      if (more.empty()) break;
      if (rfc2217_) {
        const auto result = decoder_.Decode(std::span(reinterpret_cast<BYTE*>(more.data()), more.size()), *this);
        more.resize(result.data);
      }
      received_ += more;
    }
    return std::exchange(received_, {});
  }
  void Vanish() override { converter_.Close(); }

 private:
  void OnNegotiation(BYTE, BYTE) override {}
  bool OnSubnegotiation(BYTE, std::span<const BYTE>, bool) override { return false; }

  const bool rfc2217_;
  FakeConverter converter_;
  telnet::Decoder decoder_;
  std::string received_;
};

enum class Line { Virtual, Pty, Tcp, Rfc2217 };

// Lines another test program registers; Line values from kFirstOtherLine on index them.
struct OtherLine {
  std::string name;
  std::function<std::unique_ptr<FarEnd>()> make;
};
inline std::vector<OtherLine>& OtherLines() {
  static std::vector<OtherLine> lines;
  return lines;
}
constexpr int kFirstOtherLine = 100;
inline const OtherLine* OtherLineOf(Line line) {
  const int index = static_cast<int>(line) - kFirstOtherLine;
  return index >= 0 && index < static_cast<int>(OtherLines().size()) ? &OtherLines()[index] : nullptr;
}

inline std::unique_ptr<FarEnd> MakeFarEnd(Line line) {
  if (const OtherLine* other = OtherLineOf(line)) return other->make();
  switch (line) {
    case Line::Pty: return std::make_unique<PtyFarEnd>();
    case Line::Tcp: return std::make_unique<NetworkFarEnd>(false);
    case Line::Rfc2217: return std::make_unique<NetworkFarEnd>(true);
    case Line::Virtual: break;
  }
  return std::make_unique<VirtualFarEnd>();
}

inline std::string LineName(const testing::TestParamInfo<Line>& info) {
  if (const OtherLine* other = OtherLineOf(info.param)) return other->name;
  switch (info.param) {
    case Line::Pty: return "Pty";
    case Line::Tcp: return "Tcp";
    case Line::Rfc2217: return "Rfc2217";
    case Line::Virtual: break;
  }
  return "Virtual";
}

inline bool IsNetwork(Line line) { return line == Line::Tcp || line == Line::Rfc2217; }

inline HANDLE OpenDevice(FarEnd& far) {
  return far.Open([&far] {
    return CreateFileW(far.DeviceName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, 0);
  });
}

// An overlapped block with its own manual-reset event.
struct Block {
  Block() { overlapped.hEvent = event; }
  bool Ended(DWORD ms = 5000) const { return WaitForSingleObject(overlapped.hEvent, ms) == WAIT_OBJECT_0; }
  ScopedHandle event{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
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
