/*
 * Tests network serial ports end to end through the Win32-style comm API. One set opens a port by
 * name on a ser2net server in front of a pty, in both RFC 2217 and raw mode. The other set uses
 * fake converters that the test drives byte by byte. Port wraps an overlapped handle and waits on
 * each operation's own event. Wire and ComPort build the telnet bytes a converter sends. The tests
 * cover data, settings, purges, a far end that goes away, failed opens, notifications, held
 * output, floods, resets and purges that a converter never confirms.
 */
#include "serial/platform/devices/NetworkDevice.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/detail/Waits.h"
#include "serial/platform/devices/CommDevice.h"
#include "serial/platform/devices/TelnetCodec.h"
#include "tests/platform/LineSettings.h"
#include "tests/support/FakeConverter.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"

namespace serial::platform {
namespace {

using serial::testing_support::FakeConverter;
using serial::testing_support::PtyPair;
using serial::testing_support::Ser2net;

using namespace std::chrono_literals;
using namespace telnet;

std::string Wire(std::initializer_list<int> bytes) {
  std::string wire;
  // Each int becomes one byte, so only its low eight bits are kept.
  for (const int b : bytes) wire += static_cast<char>(b);
  return wire;
}
// What a converter sends to accept the com-port option.
const std::string kAccept = Wire({IAC, DO, 44, IAC, WILL, 0, IAC, DO, 0});

std::string ComPort(int command, std::initializer_list<int> value) {
  // Builds a com-port subnegotiation from IAC SB, option 44, the command, the value and IAC SE.
  // Each IAC inside the value is doubled so that it is not taken as a command.
  std::string wire = Wire({IAC, SB, 44, command});
  for (const int b : value)
    wire += Wire(b == IAC ? std::initializer_list<int>{IAC, IAC} : std::initializer_list<int>{b});
  return wire + Wire({IAC, SE});
}

HANDLE Open(const std::u16string& name) {
  // Opens for overlapped use, so reads and writes may return ERROR_IO_PENDING and complete through
  // the block's event.
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, 0);
}

// An overlapped block with its own manual-reset event.
struct Block {
  // Each block owns its event and closes it on destruction, so a block must outlive the wait on
  // its operation; every caller here keeps it on the stack until the result is taken.
  Block() { overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr); }
  ~Block() { CloseHandle(overlapped.hEvent); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  OVERLAPPED overlapped{};
};

// An open port on a converter, closed at the end.
class Port {
 public:
  explicit Port(HANDLE handle) : handle_(handle) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // A read interval of MAXDWORD with zero totals makes a read return at once with whatever is
    // buffered.
    const COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(handle_, &timeouts);
  }
  ~Port() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  HANDLE Get() const { return handle_; }

  bool Write(const std::string& bytes) const {
    Block block;
    DWORD done = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, &block.overlapped) &&
        (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &block.overlapped, &done, TRUE))) {
      return false;
    }
    // A short write counts as a failure.
    return done == bytes.size();
  }
  // Reads until `count` bytes came or the guard passed; stops at a failure, leaving its error.
  std::string Read(std::size_t count, std::chrono::milliseconds guard = 10s) const {
    // A zero interval and multiplier with a total of `guard` makes the read wait until `count`
    // bytes have come or the guard has passed. A time-out therefore gives a short result.
    const COMMTIMEOUTS timeouts{0, 0, static_cast<DWORD>(guard.count()), 0, 0};
    SetCommTimeouts(handle_, &timeouts);
    std::string bytes(count, '\0');
    Block block;
    DWORD done = 0;
    if (!ReadFile(handle_, bytes.data(), static_cast<DWORD>(count), &done, &block.overlapped) &&
        (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(handle_, &block.overlapped, &done, TRUE))) {
      // On failure the result is empty and GetLastError still holds the device's error, which the
      // tests check.
      done = 0;
    }
    bytes.resize(done);
    return bytes;
  }

 private:
  HANDLE handle_;
};

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // All 256 byte values followed by three IAC bytes in a row. Escaping must therefore double and
  // undouble runs of IAC, not only single ones.
  return bytes + Wire({IAC, IAC, IAC});
}

class ThroughSer2net : public testing::TestWithParam<Ser2net::Protocol> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Valid());
    // ser2net opens the slave for each client; the test holds it open as well, so that the
    // master never sees a hang-up between two clients.
    slave = UniqueFd(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(slave.Valid());
    server = std::make_unique<Ser2net>(pty.SlavePath(), GetParam());
    ASSERT_TRUE(server->Valid()) << server->Failure();
  }

  // The pty's output rate as ser2net set it, once it is `wanted` or the guard passed.
  speed_t RateBecomes(speed_t wanted) const {
    // The setting may reach the pty only after SetCommState has returned, so the rate is polled
    // every 2 ms. The last rate seen is returned, so a mismatch shows in the EXPECT.
    const Deadline guard = Deadline::After(10s);
    termios now{};
    for (;;) {
      ::tcgetattr(pty.Master(), &now);
      if (::cfgetospeed(&now) == wanted || guard.Expired()) return ::cfgetospeed(&now);
      std::this_thread::sleep_for(2ms);
    }
  }

  PtyPair pty;
  UniqueFd slave;
  std::unique_ptr<Ser2net> server;
};

TEST_P(ThroughSer2net, EveryByteValueGoesBothWays) {
  Port port(Open(server->DeviceName()));
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  const std::string bytes = AllBytes();
  ASSERT_TRUE(port.Write(bytes));
  // Bytes written to the port come out of the pty unchanged, and the same holds the other way.
  EXPECT_EQ(pty.Read(bytes.size()), bytes);
  ASSERT_TRUE(pty.Write(bytes));
  EXPECT_EQ(port.Read(bytes.size()), bytes);
}

TEST_P(ThroughSer2net, SettingsAndLineControlAreTakenAndOnlyTheComPortOptionCarriesThem) {
  Port port(Open(server->DeviceName()));
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  // 57600 baud, 8N1 binary, with DTR_CONTROL_ENABLE shifted into the DTR control bits of the flags
  // word.
  const DCB dcb = MakeDcb(57600, 8, NOPARITY, ONESTOPBIT, DCB_fBinary | (DTR_CONTROL_ENABLE << 4));
  ASSERT_TRUE(SetCommState(port.Get(), &dcb));
  // A pty has no modem lines: ser2net confirms none of these, and the port goes on regardless.
  for (const DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK}) {
    EXPECT_TRUE(EscapeCommFunction(port.Get(), function)) << function;
  }
  DWORD lines = 99;
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &lines));
  // The pty has no modem lines, so the status reads as none, and data still flows afterwards.
  EXPECT_EQ(lines, 0u);
  ASSERT_TRUE(port.Write("after"));
  EXPECT_EQ(pty.Read(5), "after");
  // The test expects the RFC 2217 port to carry the rate to the pty, while in raw mode the pty
  // stays at 9600.
  if (GetParam() == Ser2net::Protocol::Rfc2217) {
    EXPECT_EQ(RateBecomes(B57600), static_cast<speed_t>(B57600));
  } else {
    EXPECT_EQ(RateBecomes(B9600), static_cast<speed_t>(B9600));
  }
}

TEST_P(ThroughSer2net, APurgeDropsWhatCameAndLaterBytesStillArrive) {
  Port port(Open(server->DeviceName()));
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(pty.Write("stale"));
  // The stale bytes have reached the port once it reports them.
  const Deadline guard = Deadline::After(10s);
  COMSTAT status{};
  // Polls until the port reports all five stale bytes in its input queue, so the purge below has
  // something to drop.
  while (status.cbInQue < 5 && !guard.Expired()) {
    ASSERT_TRUE(ClearCommError(port.Get(), nullptr, &status));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(status.cbInQue, 5u);
  // After the purge the queue is empty, and bytes written afterwards still arrive, so the purge
  // does not stall the stream.
  ASSERT_TRUE(PurgeComm(port.Get(), PURGE_RXCLEAR | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(port.Get(), nullptr, &status));
  EXPECT_EQ(status.cbInQue, 0u);
  ASSERT_TRUE(pty.Write("fresh"));
  EXPECT_EQ(port.Read(5), "fresh");
}

TEST_P(ThroughSer2net, TheFarEndClosingFailsThePendingReadAndEveryLaterCall) {
  Port port(Open(server->DeviceName()));
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(port.Write("x"));
  ASSERT_EQ(pty.Read(1), "x");
  // With the master closed, the pending read ends empty with ERROR_DEVICE_NOT_CONNECTED, and the
  // later calls fail the same way.
  pty.CloseMaster();
  EXPECT_EQ(port.Read(1, 20s), "");
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  DWORD lines = 0;
  EXPECT_FALSE(GetCommModemStatus(port.Get(), &lines));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(port.Write("y"));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_P(ThroughSer2net, Ser2netStoppedMidTransferFailsTheTransfer) {
  Port port(Open(server->DeviceName()));
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  // Far more than the sockets and the pty hold while the far end reads nothing.
  const std::string bytes(16 << 20, 'w');
  Block block;
  DWORD done = 0;
  ASSERT_FALSE(WriteFile(port.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, &block.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Reading some bytes shows that the transfer is under way before ser2net is killed.
  EXPECT_FALSE(pty.Read(1000).empty());
  server->Stop(SIGKILL);
  EXPECT_FALSE(GetOverlappedResult(port.Get(), &block.overlapped, &done, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // Part of the data may have gone through, but not all of it.
  EXPECT_LT(done, bytes.size());
  EXPECT_FALSE(PurgeComm(port.Get(), PURGE_RXCLEAR));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// Each ThroughSer2net test runs once per protocol, and the runs are named Rfc2217 and Raw.
INSTANTIATE_TEST_SUITE_P(Protocols, ThroughSer2net, testing::Values(Ser2net::Protocol::Rfc2217, Ser2net::Protocol::Raw),
                         [](const auto& info) { return info.param == Ser2net::Protocol::Rfc2217 ? "Rfc2217" : "Raw"; });

// Converters that misbehave, played by the test.
class MisbehavingConverter : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(converter.Valid()); }
  // Opens the converter's back end while the converter, once connected, does `answer`.
  std::unique_ptr<CommBackend> OpenWhile(const std::function<void()>& answer, NetworkLimits limits) {
    // The open blocks until the converter answers, so it runs on another thread while this one
    // accepts and plays `answer`. The error is read on the opening thread itself, right after the
    // open.
    auto opened = std::async(std::launch::async, [&] {
      auto device = OpenNetworkDevice({PortTarget::Kind::Rfc2217, converter.Address()}, limits);
      error = GetLastError();
      return device;
    });
    EXPECT_TRUE(converter.Accept());
    answer();
    return opened.get();
  }
  // Opens a port on the converter, which accepts the com-port option.
  HANDLE OpenPort() {
    auto opened =
        std::async(std::launch::async, [&] { return Open(u"\\\\.\\rfc2217://" + Utf16(converter.Address())); });
    EXPECT_TRUE(converter.Accept());
    // The open completes only after the converter sends kAccept.
    converter.Send(kAccept);
    return opened.get();
  }
  // Copies each byte as one char16_t, which is enough for the ASCII addresses used here.
  static std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

  // Collects events until all of `wanted` have come or the guard passed; returns them.
  static DWORD EventsUntil(HANDLE port, DWORD wanted) {
    DWORD seen = 0;
    const Deadline guard = Deadline::After(10s);
    // Each WaitCommEvent returns one set of events, so the loop ORs the masks together until every
    // wanted bit has come. Any failed wait ends the loop with what was seen so far.
    while ((seen & wanted) != wanted && !guard.Expired()) {
      Block block;
      DWORD mask = 0;
      DWORD unused = 0;
      if (!WaitCommEvent(port, &mask, &block.overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) break;
        // Waits on the block's own event for at most 10 s, then takes the result without waiting
        // again.
        if (WaitForSingleObject(block.overlapped.hEvent, 10000) != WAIT_OBJECT_0) break;
        if (!GetOverlappedResult(port, &block.overlapped, &unused, FALSE)) break;
      }
      seen |= mask;
    }
    return seen;
  }

  FakeConverter converter;
  DWORD error = 0;
};

TEST_F(MisbehavingConverter, AnOpenThatCannotCompleteFailsWithTheReason) {
  const NetworkLimits brief{2000ms, 100ms};
  // A converter that says nothing makes the open time out with ERROR_SEM_TIMEOUT.
  EXPECT_EQ(OpenWhile([] {}, brief), nullptr);
  EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
  // A DONT for option 44 fails the open with ERROR_NOT_SUPPORTED.
  EXPECT_EQ(OpenWhile([&] { converter.Send(Wire({IAC, DONT, 44, IAC, WILL, 1})); }, brief), nullptr);
  EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
  EXPECT_EQ(OpenWhile(
                [&] {
                  // Text followed by a close, in place of any negotiation, fails the open with
                  // ERROR_DEVICE_NOT_CONNECTED.
                  converter.Send("Port already in use\r\n");
                  converter.Close();
                },
                brief),
            nullptr);
  EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
  // A subnegotiation that never ends is no answer, however much of it comes.
  EXPECT_EQ(OpenWhile([&] { converter.Send(Wire({IAC, SB, 44}) + std::string(1 << 20, 'n')); }, brief), nullptr);
  EXPECT_EQ(error, ERROR_SEM_TIMEOUT);
}

TEST(NetworkDeviceOpen, NoConverterThereFailsAsWindowsReportsIt) {
  std::uint16_t unused = 0;
  {
    FakeConverter probe;
    // The probe's port is free once the probe is destroyed, so connecting to it is refused.
    unused = probe.Port();
  }
  EXPECT_EQ(OpenNetworkDevice({PortTarget::Kind::Tcp, "127.0.0.1:" + std::to_string(unused)}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONNECTION_REFUSED);

  // A converter whose queue of connections is full does not answer: the connect times out.
  FakeConverter full(0);
  UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(full.Port());
  // This connection takes the converter's only place first, so the device's connect, with 200 ms
  // limits, gets no answer.
  ASSERT_EQ(::connect(first.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(OpenNetworkDevice({PortTarget::Kind::Tcp, full.Address()}, {200ms, 200ms}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // A path target is not a network target, so OpenNetworkDevice refuses it with
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(OpenNetworkDevice({PortTarget::Kind::Path, "/dev/null"}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(MisbehavingConverter, NotificationsBecomeLineEventsLinesAndErrors) {
  Port port(OpenPort());
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(SetCommMask(port.Get(), EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_ERR | EV_BREAK));
  // The test expects this notification to raise EV_CTS and EV_DSR and to leave both lines on.
  converter.Send(ComPort(107, {0x30}));
  EXPECT_EQ(EventsUntil(port.Get(), EV_CTS | EV_DSR), EV_CTS | EV_DSR);
  DWORD lines = 0;
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &lines));
  EXPECT_EQ(lines, MS_CTS_ON | MS_DSR_ON);

  // A ring that starts and ends in one burst is still a ring.
  converter.Send(ComPort(107, {0x70}) + ComPort(107, {0xB0}) + ComPort(106, {0x1E}));
  EXPECT_EQ(EventsUntil(port.Get(), EV_RING | EV_RLSD | EV_ERR | EV_BREAK), EV_RING | EV_RLSD | EV_ERR | EV_BREAK);
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port.Get(), &errors, nullptr));
  // The errors from the last notification are reported by ClearCommError as overrun, parity,
  // framing and break.
  EXPECT_EQ(errors, CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &lines));
  EXPECT_EQ(lines, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
}

TEST_F(MisbehavingConverter, ASuspendedConverterHoldsOutputUntilItResumes) {
  Port port(OpenPort());
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  // ComPort(108) is sent before the "x", so once "x" has been read the suspension has surely
  // arrived.
  converter.Send(ComPort(108, {}) + "x");
  ASSERT_EQ(port.Read(1), "x");
  Block block;
  DWORD done = 0;
  ASSERT_FALSE(WriteFile(port.Get(), "held", 4, &done, &block.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The write stays pending while output is held. ComPort(109) lets it complete with all four
  // bytes, which then reach the converter.
  EXPECT_FALSE(GetOverlappedResult(port.Get(), &block.overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  converter.Send(ComPort(109, {}));
  ASSERT_TRUE(GetOverlappedResult(port.Get(), &block.overlapped, &done, TRUE));
  EXPECT_EQ(done, 4u);
  EXPECT_TRUE(converter.ReceiveUntil("held").ends_with("held"));
}

TEST_F(MisbehavingConverter, AnEndlessSubnegotiationCostsNothingAndDataGoesOnAfterIt) {
  Port port(OpenPort());
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  std::thread flood([&] {
    // The flood is sent from another thread because a 16 MiB send would block while the port reads
    // nothing. The port must skip the oversized subnegotiation and still deliver "ok".
    converter.Send(Wire({IAC, SB, 44, 107}) + std::string(16 << 20, 'n') + Wire({IAC, SE}) + "ok");
  });
  EXPECT_EQ(port.Read(2, 30s), "ok");
  flood.join();
  DWORD lines = 99;
  ASSERT_TRUE(GetCommModemStatus(port.Get(), &lines));
  // The discarded notification changed no modem line.
  EXPECT_EQ(lines, 0u);
}

TEST_F(MisbehavingConverter, AResetFailsThePendingReadAndEveryLaterCall) {
  Port port(OpenPort());
  ASSERT_NE(port.Get(), INVALID_HANDLE_VALUE) << GetLastError();
  std::thread reset([&] {
    std::this_thread::sleep_for(20ms);
    // The reset comes 20 ms after the read started, so it fails a read that is already pending.
    converter.Reset();
  });
  EXPECT_EQ(port.Read(1), "");
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  reset.join();
  EXPECT_FALSE(EscapeCommFunction(port.Get(), SETDTR));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// A converter that accepts the com-port option and never confirms a purge, as many cheap ones:
// it reads only when the test asks, and each of its waits ends after 10 s (a hang guard).
class SilentConverter {
 public:
  // Binds to port 0 on loopback so that the system picks a free port, which getsockname reads
  // back. Address stays empty if any step fails.
  SilentConverter() {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_.Get(), 1) == 0 &&
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    // SO_RCVTIMEO of 10 s bounds every recv on that socket, and the accepted connection gets its
    // own, so ReceiveUntil cannot hang a test.
    Guard(listener_);
  }
  const std::string& Address() const { return address_; }
  // Takes the connection and accepts the com-port option.
  bool Accept() {
    connection_.Reset(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    Guard(connection_);
    return connection_.Valid() && Send(kAccept);
  }
  bool Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE.
    return ::send(connection_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until what came ends with `tail`; returns what came.
  std::string ReceiveUntil(const std::string& tail) {
    std::string bytes;
    char byte = 0;
    while (!bytes.ends_with(tail) && ::recv(connection_.Get(), &byte, 1, 0) == 1) bytes += byte;
    return bytes;
  }

 private:
  static void Guard(const UniqueFd& socket) {
    const timeval limit{10, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  UniqueFd listener_;
  UniqueFd connection_;
  std::string address_;
};

class PurgeOnASilentConverter : public testing::Test {
 protected:
  void SetUp() override {
    // Purges that wait would wait for as long as a test runs.
    auto opened = std::async(std::launch::async, [&] {
      // The device is wrapped into a handle with CommDevice::Create instead of being opened by
      // name, so these limits apply.
      return OpenNetworkDevice({PortTarget::Kind::Rfc2217, converter.Address()}, {5000ms, 5000ms, 24h});
    });
    ASSERT_TRUE(converter.Accept());
    auto backend = opened.get();
    ASSERT_NE(backend, nullptr) << GetLastError();
    port = HandleTable::Instance().Insert(CommDevice::Create(std::move(backend)));
    const COMMTIMEOUTS atOnce{MAXDWORD, 0, 0, 0, 0};
    // Reads return at once with whatever is buffered, and the Read helper below polls them.
    ASSERT_TRUE(SetCommTimeouts(port, &atOnce));
  }
  void TearDown() override {
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
  }
  // Reads until `count` bytes have come or the guard passed.
  std::string Read(std::size_t count) {
    std::string bytes;
    for (const Deadline guard = Deadline::After(10s); bytes.size() < count && !guard.Expired();) {
      char chunk[64];
      DWORD done = 0;
      Block block;
      if (!ReadFile(port, chunk, sizeof chunk, &done, &block.overlapped) &&
          !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &block.overlapped, &done, TRUE))) {
        break;
      }
      bytes.append(chunk, done);
      // An empty read sleeps 1 ms, so the loop does not spin while it waits for data.
      if (done == 0) std::this_thread::sleep_for(1ms);
    }
    return bytes;
  }

  // The bytes the port sends to ask for a purge, and the converter's confirmation of it, compared
  // byte for byte.
  const std::string purgeReceived = ComPort(12, {1});
  const std::string confirmation = ComPort(112, {1});
  SilentConverter converter;
  HANDLE port = INVALID_HANDLE_VALUE;
};

// As the event thread leaves on the way to a close: the mask ends its wait, then it purges.
TEST_F(PurgeOnASilentConverter, APurgeAfterTheEventsEndedWaitsForNoConfirmation) {
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR | EV_ERR));
  Block wait;
  DWORD mask = 0;
  DWORD unused = 0;
  // The wait pends until clearing the mask ends it, as happens when the port closes.
  ASSERT_FALSE(WaitCommEvent(port, &mask, &wait.overlapped));
  ASSERT_TRUE(SetCommMask(port, 0));
  ASSERT_TRUE(GetOverlappedResult(port, &wait.overlapped, &unused, TRUE));
  auto purge = std::async(std::launch::async, [&] { return PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR); });
  const bool returned = purge.wait_for(20s) == std::future_status::ready;
  // A purge that waits for the confirmation is let go, so that the test fails instead of hanging.
  if (!returned) converter.Send(confirmation);
  EXPECT_TRUE(returned) << "the purge waited for the converter's confirmation";
  EXPECT_TRUE(purge.get());
  // The purge request still went out, even though the purge returned without the confirmation.
  EXPECT_TRUE(converter.ReceiveUntil(purgeReceived).ends_with(purgeReceived));

  // Used after all: output waits for the confirmation, and what came before it is dropped.
  Block write;
  DWORD done = 0;
  ASSERT_FALSE(WriteFile(port, "req", 3, &done, &write.overlapped));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Output is held until the confirmation arrives.
  EXPECT_FALSE(GetOverlappedResult(port, &write.overlapped, &done, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // Bytes sent before the confirmation are dropped; only "fresh", which follows it, is read.
  ASSERT_TRUE(converter.Send("late" + confirmation + "fresh"));
  EXPECT_TRUE(GetOverlappedResult(port, &write.overlapped, &done, TRUE));
  EXPECT_EQ(done, 3u);
  EXPECT_TRUE(converter.ReceiveUntil("req").ends_with("req"));
  EXPECT_EQ(Read(5), "fresh");
}

TEST_F(PurgeOnASilentConverter, AnExplicitPurgeWaitsForTheConfirmationAndKeepsWhatFollowsIt) {
  auto purge = std::async(std::launch::async, [&] { return PurgeComm(port, PURGE_RXCLEAR); });
  // No assertion returns before the confirmation has gone: the purge would wait for it.
  EXPECT_TRUE(converter.ReceiveUntil(purgeReceived).ends_with(purgeReceived));
  // 50 ms after the request went out the purge is still waiting, since nothing has answered it.
  EXPECT_EQ(purge.wait_for(50ms), std::future_status::timeout) << "the purge did not wait for the converter";
  EXPECT_TRUE(converter.Send("late" + confirmation + "fresh"));
  EXPECT_TRUE(purge.get());
  // Only what follows the confirmation reaches the reader; "late" is dropped.
  EXPECT_EQ(Read(5), "fresh");
}

}  // namespace
}  // namespace serial::platform
