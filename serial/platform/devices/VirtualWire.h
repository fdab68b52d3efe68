#pragma once
// The cable of a virtual port and the UARTs at its ends: a loop-back plug (one end wired to
// itself: TX to RX, RTS to CTS, DTR to DSR and DCD) or a null-modem pair (two ends, each one's
// TX to the other's RX, RTS to CTS, DTR to DSR and DCD). It keeps each end's settings, line
// outputs, transmit FIFO, receive backlog and line errors, and works out from time stamps what
// the line has done by now: nothing runs between calls. Internal to the virtual UART.
//
// Waking: every open end has a wake descriptor (a timerfd owned by its back end) that the wire
// keeps armed for the next moment that end's engine has something to look at: a byte arriving
// at its receiver, its FIFO moving on, or at once after a change it did not make itself (the
// peer's write or lines, the test API, its own loop-back). Re-arming a timerfd clears it, so the
// descriptor is readable exactly while something is due, and a thread that went to sleep before
// the change still wakes for it. No call into an engine is needed from inside another engine's
// call, where its lock would be taken in the opposite order by the peer's engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "serial/platform/CommTypes.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/devices/ByteRing.h"

namespace serial::platform {

class VirtualWire {
 public:
  using Clock = Deadline::Clock;
  using Time = Clock::time_point;
  using Sinks = std::vector<std::function<void()>>;

  // A 16550's transmit FIFO.
  static constexpr std::size_t kFifoSize = 16;
  // What an end's receiver holds for its engine. With line time a byte arriving beyond it is
  // lost with CE_OVERRUN; in instant mode the sender waits for room instead.
  static constexpr std::size_t kBacklog = 64 * 1024;
  // An end with RTS (DTR) handshake drops that line while its backlog is at least this.
  static constexpr std::size_t kBacklogHigh = kBacklog - 4 * kFifoSize;
  static constexpr DWORD kMaxBaudRate = 4'000'000;
  // Entries kept in an end's call log; the oldest go first.
  static constexpr std::size_t kCallLogLimit = 4096;

  // Why an end is woken at once: bytes for its receiver, room or progress for its transmitter
  // (each only while its engine waits for that), or anything else (always). The engine shows
  // what it has looked at: kInput ends when Receive empties the backlog, kOutput when Transmit
  // takes bytes or OutputQueued reports a FIFO still draining, kAlways in TakeLineErrors.
  enum Notice : unsigned { kInput = 1, kOutput = 2, kAlways = 4 };

  struct End {
    // The opener. The generation changes on every open, close and unplug, so a back end from
    // before knows it is gone.
    bool open = false;
    std::uint64_t generation = 0;
    int wakeFd = -1;
    std::function<void()> sink;

    // Settings, kept across opens.
    DWORD baudRate = 9600;
    BYTE byteSize = 8;
    BYTE parity = NOPARITY;
    BYTE stopBits = ONESTOPBIT;
    DWORD flags = 0;  // DCB flags: output flow control and the RTS/DTR control modes

    // Outputs and holds set by the engine.
    bool rts = false;
    bool dtr = false;
    bool breakOn = false;
    bool xoff = false;

    // Transmitter: bytes not yet off the line; the front one is on the line while headRunning.
    std::deque<BYTE> fifo;
    bool headRunning = false;
    Time headDoneAt{};
    // Bytes ahead of the last byte of TransmitImmediate in the FIFO; -1 once it has left.
    int immediateAhead = -1;

    // Receiver.
    ByteRing backlog{kBacklog};
    DWORD errors = 0;            // of bytes that arrived since the engine last looked
    DWORD injected = 0;          // by the test API; kept until taken, even across a close
    bool senderBlocked = false;  // an instant transmit to this end found no room
    bool receivedSinceLook = false;

    // Test settings, kept across opens.
    bool ring = false;
    bool dcd = false;
    bool unplugged = false;

    // Waking.
    bool wantInput = false;
    bool wantOutput = false;
    unsigned notice = 0;
    Time armedFor = Time::max();

    std::deque<std::string> log;
  };

  // One look at the wire: holds its lock, with every end brought up to the same moment.
  class Session {
   public:
    explicit Session(VirtualWire& wire);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Time Now() const { return now_; }
    bool Instant() const { return wire_.instant_; }
    void SetInstant(bool instant) { wire_.instant_ = instant; }
    End& At(int end) { return wire_.ends_[static_cast<std::size_t>(end)]; }
    int PeerOf(int end) const { return wire_.count_ == 1 ? end : 1 - end; }

    // MS_* bits of an end's inputs.
    DWORD Lines(int end);
    // Whether an end's transmitter is held (XOFF by hand, break, CTS or DSR flow control).
    bool Held(int end);
    // Room in an end's receiver; unlimited while it is closed (bytes to it are lost).
    std::size_t Room(int end);
    // Bytes from `from` arrive at `to` now: masked to the data bits, with a framing or parity
    // error where the ends' settings differ, lost with CE_OVERRUN beyond the backlog.
    void Deliver(int from, int to, std::span<const BYTE> bytes);
    void Notice(int end, unsigned kinds);

    // Opens an end for a back end with this wake descriptor; the end starts with its outputs
    // off and its queues empty. Returns the new generation.
    std::uint64_t Open(int end, int wakeFd);
    // Closes an end: its outputs drop, its queues empty, its opener is gone.
    void Close(int end);
    // Closes an end whose opener must learn at once that it is gone (wakes it, calls its sink).
    void Disconnect(int end);

    // Brings the wire up to now, wakes the ends whose lines changed and re-arms every wake
    // descriptor; the session still holds the lock until it ends. Later calls do nothing; the
    // session's end settles it if nobody did.
    void Settle();
    // Settles and returns the sinks of the ends woken, to be called after the session, outside
    // every lock.
    Sinks Finish();

   private:
    void Advance(int end);
    // Takes the front byte off an end's FIFO.
    BYTE TakeHead(End& end);
    void Rearm(int end);
    bool RtsOut(int end);
    bool DtrOut(int end);

    VirtualWire& wire_;
    std::unique_lock<std::mutex> lock_;
    Time now_;
    std::array<DWORD, 2> linesBefore_{};
    std::array<bool, 2> heldBefore_{};
    unsigned noticed_ = 0;  // one bit per end
    Sinks extraSinks_;
    bool settled_ = false;
  };

  // One end (loop-back) or two (pair).
  explicit VirtualWire(int ends);

  int Ends() const { return count_; }
  // Whether any end is open.
  bool InUse();
  // Whether an end is still open for the opener it gave this generation. Only a look: the wire
  // is not brought up to now, which nothing of an end's opening depends on.
  bool Opened(int end, std::uint64_t generation);

 private:
  std::mutex mutex_;
  const int count_;
  std::array<End, 2> ends_;
  bool instant_ = false;
};

void CallSinks(const VirtualWire::Sinks& sinks);

}  // namespace serial::platform
