#pragma once
// A network-to-serial converter played by the test: a listening socket on 127.0.0.1 (a port the
// system picks) and the one connection it accepts, driven by hand. A thread of its own reads the
// connection into an inbox and, as a converter does, confirms every purge of the com-port option
// at once. Every wait has a hang guard.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/TelnetCodec.h"
#include "tests/support/FdWaits.h"

namespace serial::testing_support {

using platform::BYTE;
using platform::UniqueFd;
namespace telnet = platform::telnet;

class FakeConverter : telnet::Handler {
 public:
  // backlog 0 with one connection left unaccepted makes every further connect hang, as a
  // converter that does not answer.
  explicit FakeConverter(int backlog = 4) {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_.Valid() || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), backlog) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      listener_.Reset();
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  ~FakeConverter() override { StopReading(); }
  FakeConverter(const FakeConverter&) = delete;
  FakeConverter& operator=(const FakeConverter&) = delete;

  bool Valid() const { return listener_.Valid(); }
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Connection() const { return connection_.Get(); }

  // Takes the next connection and starts reading it; false when none came in time.
  bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!AwaitReady(listener_.Get(), POLLIN, Deadline::After(limit))) return false;
    StopReading();
    connection_.Reset(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection_.Valid()) return false;
    // As converters do: a small answer must not hold back the data after it.
    const int on = 1;
    ::setsockopt(connection_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    {
      std::lock_guard lock(mutex_);
      inbox_.clear();
      ended_ = false;
    }
    decoder_ = telnet::Decoder();
    decoder_.SetBinary(true);
    reader_ = std::thread([this] { ReadConnection(); });
    return true;
  }

  // Sends all bytes, none of them between those of another Send.
  bool Send(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::lock_guard lock(sending_);
    const Deadline deadline = Deadline::After(limit);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t sent = ::send(connection_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (!AwaitReady(connection_.Get(), POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }

  // Takes up to `count` bytes from the inbox once that many have come, the peer closed or
  // `limit` passed; returns what came.
  std::string Receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return inbox_.size() >= count || ended_; });
    std::string bytes = inbox_.substr(0, count);
    inbox_.erase(0, bytes.size());
    return bytes;
  }

  // Reads until the bytes read end with `tail`; returns all of them (what came, on a time-out).
  std::string ReceiveUntil(const std::string& tail, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const Deadline deadline = Deadline::After(limit);
    std::string bytes;
    while (!bytes.ends_with(tail) && !deadline.Expired()) {
      const std::string more = Receive(1, std::chrono::milliseconds(deadline.PollTimeoutMs()));
      if (more.empty()) break;
      bytes += more;
    }
    return bytes;
  }

  void Close() {
    StopReading();
    connection_.Reset();
  }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    StopReading();
    const linger abort{1, 0};
    ::setsockopt(connection_.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    connection_.Reset();
  }

 private:
  void StopReading() {
    if (!reader_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_.Get(), &one, sizeof one);
    reader_.join();
  }

  void ReadConnection() {
    char buffer[65536];
    for (;;) {
      pollfd entries[2] = {{connection_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
      if (::poll(entries, 2, -1) < 0 && errno != EINTR) break;
      if (entries[1].revents != 0) return;
      const ssize_t got = ::recv(connection_.Get(), buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) break;
      std::string copy(buffer, static_cast<std::size_t>(got));
      decoder_.Decode(std::span(reinterpret_cast<BYTE*>(copy.data()), copy.size()), *this);
      std::lock_guard lock(mutex_);
      inbox_.append(buffer, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  void OnNegotiation(BYTE, BYTE) override {}
  bool OnSubnegotiation(BYTE option, std::span<const BYTE> payload, bool) override {
    if (option == telnet::kOptionComPort && payload.size() == 2 && payload[0] == telnet::kPurgeData) {
      const char confirmation[] = {char(telnet::IAC),
                                   char(telnet::SB),
                                   char(telnet::kOptionComPort),
                                   char(telnet::kServerReply + telnet::kPurgeData),
                                   char(payload[1]),
                                   char(telnet::IAC),
                                   char(telnet::SE)};
      Send(std::string(confirmation, sizeof confirmation));
    }
    return false;
  }

  UniqueFd listener_;
  UniqueFd connection_;
  UniqueFd stop_;
  std::uint16_t port_ = 0;
  std::thread reader_;
  telnet::Decoder decoder_;
  std::mutex sending_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string inbox_;
  bool ended_ = false;
};

}  // namespace serial::testing_support
