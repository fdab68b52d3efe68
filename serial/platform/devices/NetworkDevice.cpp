#include "serial/platform/devices/NetworkDevice.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/ComPortSession.h"
#include "serial/platform/devices/TcpConnection.h"

namespace serial::platform {

namespace {

// Data escaped per send: small enough for the stack of the object, large enough to fill a
// socket's buffer in a few sends.
constexpr std::size_t kEscapeChunk = 16 * 1024;
// What one call reads and drops from the socket at most for a purge: what arrived before the
// purge, not a flood that keeps coming.
constexpr std::size_t kPurgeBudget = 256 * 1024;

// The converters this process has open, by target: a second opener in the process is refused,
// as a tty's is. Other processes meet the converter's own rule (most serve one client).
class TargetClaim {
 public:
  explicit TargetClaim(std::string target) : target_(std::move(target)) {
    std::lock_guard lock(Mutex());
    claimed_ = Held().insert(target_).second;
  }
  ~TargetClaim() {
    if (!claimed_) return;
    std::lock_guard lock(Mutex());
    Held().erase(target_);
  }
  TargetClaim(const TargetClaim&) = delete;
  TargetClaim& operator=(const TargetClaim&) = delete;
  bool Claimed() const { return claimed_; }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::set<std::string>& Held() {
    static std::set<std::string> held;
    return held;
  }
  std::string target_;
  bool claimed_ = false;
};

bool PeerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT; }

class NetworkDevice final : public CommBackend {
 public:
  NetworkDevice(std::unique_ptr<TargetClaim> claim, UniqueFd socket, bool telnet,
                std::chrono::milliseconds purgeConfirmation)
      : claim_(std::move(claim)),
        socket_(std::move(socket)),
        telnet_(telnet),
        purgeConfirmation_(purgeConfirmation),
        session_([this](std::span<const BYTE> bytes) { Queue(bytes, false); }) {}

  // Offers the options and waits for the converter's answer to the com-port option.
  bool Negotiate(const Deadline& deadline) {
    session_.Start();
    for (;;) {
      if (!FlushPending()) return false;
      switch (session_.ComPort()) {
        case ComPortSession::Acceptance::Accepted: return true;
        case ComPortSession::Acceptance::Refused: SetLastError(ERROR_NOT_SUPPORTED); return false;
        case ComPortSession::Acceptance::Pending: break;
      }
      pollfd entry{socket_.Get(), static_cast<short>(POLLIN | (PendingSize() > 0 ? POLLOUT : 0)), 0};
      const int ready = ::poll(&entry, 1, deadline.PollTimeoutMs());
      if (ready < 0 && errno != EINTR) return FailErrno(errno);
      if (ready == 0) {
        SetLastError(ERROR_SEM_TIMEOUT);
        return false;
      }
      if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) && !DropInput(4096)) return false;
    }
  }

  void SetActivitySink(std::function<void()>) override {}

  bool SetState(const DCB& dcb) override {
    const Guard guard(mutex_);
    if (PeerClosed()) return FailGone();
    if (telnet_) session_.ApplySettings(dcb);
    return FlushPending();
  }

  ssize_t Receive(std::span<BYTE> into) override {
    const Guard guard(mutex_);
    if (!FlushPending() || !DropBeforeConfirmation()) return -1;
    // Still more before the confirmation than one call drops: the next call goes on with it.
    if (into.empty() || Purging()) return 0;
    std::size_t raw = 0;
    if (!leftover_.empty()) {
      raw = TakeLeftover(into);
    } else {
      const ssize_t got = ReceiveRaw(into);
      if (got <= 0) return got;
      raw = static_cast<std::size_t>(got);
    }
    if (!telnet_) return static_cast<ssize_t>(raw);
    const auto decoded = session_.Decode(into.first(raw));
    // Stopped at a modem-line change: the rest waits for the engine to see that change first.
    KeepLeftover(into.subspan(decoded.consumed, raw - decoded.consumed));
    if (!FlushPending()) return -1;
    return static_cast<ssize_t>(decoded.data);
  }

  ssize_t Transmit(std::span<const BYTE> bytes) override {
    const Guard guard(mutex_);
    // A send to a peer that has closed still succeeds once: the loss is looked for first.
    if (PeerClosed() || !FlushPending()) return GoneCount();
    if (bytes.empty() || PendingSize() > 0 || OutputHeld()) return 0;
    if (!telnet_) return SendSome(bytes);
    const auto chunk = bytes.first(std::min(bytes.size(), kEscapeChunk));
    const bool binary = session_.SendsBinary();
    const bool plain = std::none_of(chunk.begin(), chunk.end(),
                                    [binary](BYTE b) { return b == telnet::IAC || (!binary && b == '\r'); });
    if (plain) return SendSome(chunk);
    const auto escaped = telnet::EscapeData(chunk, escaped_, binary);
    const ssize_t sent = SendSome(std::span(escaped_.data(), escaped.produced));
    if (sent <= 0) return sent;
    // The socket took part of the encoding: the rest is sent before anything else.
    Queue(std::span(escaped_.data() + sent, escaped.produced - static_cast<std::size_t>(sent)), true);
    return static_cast<ssize_t>(escaped.consumed);
  }

  bool TransmitImmediate(BYTE byte) override {
    const Guard guard(mutex_);
    if (PeerClosed() || !FlushPending()) return FailGone();
    std::array<BYTE, 2> encoded{byte};
    std::size_t size = 1;
    if (telnet_) size = telnet::EscapeData(std::span(&byte, 1), encoded, session_.SendsBinary()).produced;
    if (!Queue(std::span(encoded.data(), size), false)) {
      SetLastError(ERROR_NOT_READY);
      return false;
    }
    return !gone_ || FailGone();
  }

  DWORD OutputQueued() override {
    const Guard guard(mutex_);
    if (PeerClosed()) return 0;
    int unsent = 0;
    if (::ioctl(socket_.Get(), TIOCOUTQ, &unsent) != 0 || unsent < 0) unsent = 0;
    return static_cast<DWORD>(PendingSize() + static_cast<std::size_t>(unsent));
  }

  WaitDriver::Need WhatToWaitFor(bool wantInput, bool wantOutput) override {
    const Guard guard(mutex_);
    WaitDriver::Need need;
    if (gone_) return need;
    short events = 0;
    if (wantInput) events |= POLLIN;
    if (wantOutput && !OutputHeld()) events |= POLLOUT;
    // A suspended converter resumes in band, and so does one that confirms a purge; an
    // unconfirmed purge stops holding output at its limit.
    if (wantOutput && telnet_ && (session_.Suspended() || Purging())) events |= POLLIN;
    if (wantOutput && Purging()) need.deadline = purgeLimit_;
    // Commands or escaped data still to go leave as soon as the socket has room.
    if (PendingSize() > 0) events |= POLLOUT;
    if (wantInput && !leftover_.empty()) need.deadline = Deadline::After(Deadline::Clock::duration::zero());
    if (events != 0) {
      need.fd = socket_.Get();
      need.events = events;
    }
    return need;
  }

  bool Escape(DWORD function) override {
    const Guard guard(mutex_);
    if (PeerClosed()) return FailGone();
    switch (function) {
      case SETXOFF: held_ = true; break;
      case SETXON: held_ = false; break;
      // A raw connection has no line to hold in break.
      case SETBREAK: breakOn_ = telnet_; break;
      case CLRBREAK: breakOn_ = false; break;
      default: break;
    }
    if (telnet_) session_.Escape(function);
    return FlushPending();
  }

  DWORD ModemStatus() override {
    const Guard guard(mutex_);
    return !PeerClosed() && telnet_ ? session_.ModemStatus() : 0;
  }

  // A raw socket carries no modem lines; an rfc2217 converter reports its own.
  bool ReadsModemLines() override { return telnet_; }

  DWORD TakeLineErrors() override {
    const Guard guard(mutex_);
    if (!telnet_ || gone_) return 0;
    // Every pass of the engine comes here: what the socket had no room for goes on.
    FlushPending();
    return session_.TakeLineErrors();
  }

  void WatchModemLines(bool watch) override {
    const Guard guard(mutex_);
    PeerClosed();
    session_.WatchLines(watch);
  }

  void PurgeInput() override {
    const Guard guard(mutex_);
    if (!StartPurge()) return;
    // Waits for the confirmation, so that bytes the line receives after this call are kept, as a
    // local port keeps them.
    while (Purging() && FlushPending()) {
      pollfd entry{socket_.Get(), static_cast<short>(POLLIN | (PendingSize() > 0 ? POLLOUT : 0)), 0};
      const int ready = ::poll(&entry, 1, purgeLimit_.PollTimeoutMs());
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) && !DropBeforeConfirmation()) return;
    }
  }

  void PurgeInputUnread() override {
    // Nothing waits: a purge on the way to a close costs nothing, however long a converter takes
    // to confirm, or if it never does. Should the port be used all the same, Receive drops what
    // comes before the confirmation, and output waits for it.
    const Guard guard(mutex_);
    StartPurge();
  }

  void PurgeOutput() override {
    const Guard guard(mutex_);
    if (PeerClosed() || !telnet_) return;
    session_.PurgeTransmit();
    FlushPending();
  }

  bool KernelDevice() const override { return true; }
  bool Gone() const override {
    const Guard guard(mutex_);
    return gone_;
  }

 private:
  using Guard = std::lock_guard<std::mutex>;

  bool OutputHeld() const { return held_ || breakOn_ || (telnet_ && session_.Suspended()) || Purging(); }
  // A purge of the converter's receive buffer waits for its confirmation, until its limit.
  bool Purging() const { return session_.ReceivePurgesConfirmed() < purgeTarget_ && !purgeLimit_.Expired(); }
  std::size_t PendingSize() const { return pending_.size() - pendingHead_; }

  // Whether the peer has closed or reset the connection, seen without reading: the calls that
  // move no bytes must meet the loss too. Bytes the peer sent before it closed are not read, as
  // a tty's are gone once its far end hangs up.
  bool PeerClosed() {
    if (gone_) return true;
    pollfd entry{socket_.Get(), POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))) FailErrno(ECONNRESET);
    return gone_;
  }

  bool FailGone() const {
    SetLastError(goneError_);
    return false;
  }

  // A failed socket call: the peer closed or reset, or something else that leaves nothing to go
  // on with; either way the device is gone.
  bool FailErrno(int error) {
    gone_ = true;
    goneError_ = PeerGone(error) ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(error);
    return FailGone();
  }

  ssize_t GoneCount() const {
    FailGone();
    return -1;
  }

  ssize_t FailTransfer(int error) {
    FailErrno(error);
    return -1;
  }

  // recv into `into`: the count, 0 when nothing is there now, -1 when gone.
  ssize_t ReceiveRaw(std::span<BYTE> into) {
    for (;;) {
      const ssize_t got = ::recv(socket_.Get(), into.data(), into.size(), MSG_DONTWAIT);
      if (got > 0) return got;
      if (got == 0) return FailTransfer(EPIPE);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return FailTransfer(errno);
    }
  }

  // send: the count taken, 0 when the socket has no room, -1 when gone.
  ssize_t SendSome(std::span<const BYTE> bytes) {
    for (;;) {
      const ssize_t sent = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent >= 0) return sent;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return FailTransfer(errno);
    }
  }

  // Sends what waits; false when the device is gone.
  bool FlushPending() {
    if (gone_) return FailGone();
    while (PendingSize() > 0) {
      const ssize_t sent = SendSome(std::span(pending_.data() + pendingHead_, PendingSize()));
      if (sent < 0) return false;
      if (sent == 0) return true;
      pendingHead_ += static_cast<std::size_t>(sent);
    }
    pending_.clear();
    pendingHead_ = 0;
    return true;
  }

  // Sends bytes behind whatever waits, keeping what the socket does not take. Without `must`, a
  // sequence that finds no room within kMaxPending is dropped whole and false returned; with
  // it (the rest of a sequence already begun on the wire) it is always kept.
  bool Queue(std::span<const BYTE> bytes, bool must) {
    if (gone_ || bytes.empty()) return true;
    if (PendingSize() == 0) {
      const ssize_t sent = SendSome(bytes);
      if (sent < 0) return true;
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      if (bytes.empty()) return true;
      must = must || sent > 0;
    }
    if (!must && PendingSize() + bytes.size() > kMaxPending) return false;
    if (pendingHead_ > 0 && pendingHead_ >= pending_.size() / 2) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_));
      pendingHead_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }

  // Drops what was read and not decoded yet, and empties the socket on raw tcp; on rfc2217 sends
  // the converter its purge and starts waiting for the confirmation. False when there is nothing
  // to wait for.
  bool StartPurge() {
    if (PeerClosed()) return false;
    // What was held back still holds commands; its data goes with the rest.
    while (!leftover_.empty()) {
      std::vector<BYTE> held;
      held.swap(leftover_);
      DecodeAndDrop(held);
    }
    if (!telnet_) {
      DropInput(kPurgeBudget);
      return false;
    }
    if (session_.ComPort() != ComPortSession::Acceptance::Accepted) return false;
    // The converter purges when the command reaches it and then confirms: what comes before the
    // confirmation was received before the purge and goes too. Output waits for it, so nothing
    // sent after the purge has its answer dropped.
    purgeTarget_ = (Purging() ? purgeTarget_ : session_.ReceivePurgesConfirmed()) + 1;
    purgeLimit_ = Deadline::After(purgeConfirmation_);
    session_.PurgeReceived();
    return FlushPending();
  }

  // While a purge waits for its confirmation, reads and drops what the converter sent before
  // it, at most kPurgeBudget bytes a call; what follows the confirmation is kept for Receive.
  // False when gone.
  bool DropBeforeConfirmation() {
    std::array<BYTE, 4096> chunk;
    for (std::size_t budget = kPurgeBudget; Purging() && budget > 0;) {
      std::size_t raw = 0;
      if (!leftover_.empty()) {
        raw = TakeLeftover(chunk);
      } else {
        const ssize_t got = ReceiveRaw(chunk);
        if (got <= 0) return got == 0;
        raw = static_cast<std::size_t>(got);
      }
      const auto decoded = session_.Decode(std::span(chunk.data(), raw));
      KeepLeftover(std::span(chunk.data() + decoded.consumed, raw - decoded.consumed));
      budget -= std::min(budget, raw);
    }
    return true;
  }

  // Moves the front of what was read and not decoded into `into`; returns the count.
  std::size_t TakeLeftover(std::span<BYTE> into) {
    const std::size_t count = std::min(leftover_.size(), into.size());
    std::memcpy(into.data(), leftover_.data(), count);
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  // Puts bytes read and not decoded back in front of the rest.
  void KeepLeftover(std::span<const BYTE> bytes) { leftover_.insert(leftover_.begin(), bytes.begin(), bytes.end()); }

  // Decodes bytes whose data nobody gets; their commands still count.
  void DecodeAndDrop(std::span<BYTE> bytes) {
    while (telnet_ && !bytes.empty()) bytes = bytes.subspan(session_.Decode(bytes).consumed);
  }

  // Reads and drops what the socket holds now, up to `budget` bytes; false when gone.
  bool DropInput(std::size_t budget) {
    std::array<BYTE, 4096> chunk;
    while (budget > 0) {
      const ssize_t got = ReceiveRaw(std::span(chunk.data(), std::min(chunk.size(), budget)));
      if (got < 0) return false;
      if (got == 0) return true;
      DecodeAndDrop(std::span(chunk.data(), static_cast<std::size_t>(got)));
      budget -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // The engine runs Receive and Transmit beside each other and beside the other calls; they
  // share the session, the output the socket has not taken and the connection's state, so every
  // call takes this lock. None blocks under it but PurgeInput's wait for the converter's
  // confirmation, which the engine's purge waits for anyway.
  mutable std::mutex mutex_;
  const std::unique_ptr<TargetClaim> claim_;
  const UniqueFd socket_;
  const bool telnet_;
  const std::chrono::milliseconds purgeConfirmation_;
  ComPortSession session_;
  bool gone_ = false;
  DWORD goneError_ = ERROR_DEVICE_NOT_CONNECTED;
  bool held_ = false;
  bool breakOn_ = false;
  // The confirmation count that ends the purges sent so far, and until when it is waited for.
  unsigned purgeTarget_ = 0;
  Deadline purgeLimit_ = Deadline::Never();

  // Output the socket has not taken yet, from pendingHead_ on.
  std::vector<BYTE> pending_;
  std::size_t pendingHead_ = 0;
  // Input read but not decoded yet (see Receive).
  std::vector<BYTE> leftover_;
  std::array<BYTE, 2 * kEscapeChunk> escaped_{};
};

}  // namespace

std::unique_ptr<CommBackend> OpenNetworkDevice(const PortTarget& target, const NetworkLimits& limits) {
  const auto address = target.Address();
  if (!address) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto claim = std::make_unique<TargetClaim>(target.Text());
  if (!claim->Claimed()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  UniqueFd socket = ConnectTcp(*address, Deadline::After(limits.connect));
  if (!socket.Valid()) return nullptr;
  const bool telnet = target.kind == PortTarget::Kind::Rfc2217;
  auto device = std::unique_ptr<NetworkDevice>(
      new (std::nothrow) NetworkDevice(std::move(claim), std::move(socket), telnet, limits.purgeConfirmation));
  if (!device) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (telnet && !device->Negotiate(Deadline::After(limits.negotiation))) return nullptr;
  return device;
}

}  // namespace serial::platform
