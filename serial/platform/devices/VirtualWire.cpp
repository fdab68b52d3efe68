/*
 * Every operation on the wire runs inside a Session: its constructor takes the wire's lock, brings
 * each end's transmitter up to the same moment from time stamps, and snapshots each end's lines
 * and hold. The caller then reads or changes End fields. Settle, called by Finish or by the
 * destructor, advances again, notices ends whose lines or holds changed, and re-arms each wake
 * timerfd. Finish also hands back the sinks of the ends that were noticed, to be called after the
 * lock is released. Open and Close bump an end's generation, so a back end holding an older
 * generation sees itself as gone.
 */
#include "serial/platform/devices/VirtualWire.h"

#include <sys/timerfd.h>

#include <algorithm>
#include <chrono>

#include "serial/platform/devices/LineTiming.h"

namespace serial::platform {

namespace {

using std::chrono::nanoseconds;

// One character on the line at this end's settings.
nanoseconds CharTime(const VirtualWire::End& end) {
  return CharacterTime(end.baudRate, end.byteSize, end.parity, end.stopBits);
}

// The shift brings the control field down to the low bits, so it compares directly with the
// RTS_CONTROL_* and DTR_CONTROL_* values.
DWORD RtsControl(const VirtualWire::End& end) { return (end.flags & DCB_fRtsControlMask) >> 12; }
DWORD DtrControl(const VirtualWire::End& end) { return (end.flags & DCB_fDtrControlMask) >> 4; }

// What a receiver makes of a character sent with other settings.
DWORD MismatchErrors(const VirtualWire::End& from, const VirtualWire::End& to) {
  DWORD errors = 0;
  // Stop bits are not compared. A rate or data-size difference is reported as a framing error
  // only.
  if (from.baudRate != to.baudRate || from.byteSize != to.byteSize) errors |= CE_FRAME;
  if (from.parity != to.parity) errors |= CE_RXPARITY;
  return errors;
}

// An all-zero itimerspec disarms the timer, so a non-positive delay disarms it. For example,
// 1,500,000,000 ns is armed as 1 s plus 500,000,000 ns.
void Arm(int fd, nanoseconds after) {
  itimerspec timer{};
  if (after > nanoseconds::zero()) {
    timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
    timer.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
  }
  // Cannot fail for a valid timerfd and a normalised time.
  ::timerfd_settime(fd, 0, &timer, nullptr);
}

// Line state that a new opener or a closed end starts from; settings and test settings stay.
void ResetLine(VirtualWire::End& end) {
  // Dropping the sink keeps a closed opener's engine from ever being called again. Settings,
  // injected errors, test settings, the log and the generation survive.
  end.sink = nullptr;
  end.rts = end.dtr = end.breakOn = end.xoff = false;
  end.fifo.clear();
  end.headRunning = false;
  end.immediateAhead = -1;
  end.backlog.Clear();
  end.errors = 0;
  end.senderBlocked = false;
  end.receivedSinceLook = false;
  end.wantInput = end.wantOutput = false;
  end.notice = 0;
  end.armedFor = VirtualWire::Time::max();
}

}  // namespace

VirtualWire::VirtualWire(int ends) : count_(ends) {}

bool VirtualWire::InUse() {
  std::lock_guard lock(mutex_);
  // Only the first count_ ends count; a loop-back wire leaves the second slot unused.
  return std::any_of(ends_.begin(), ends_.begin() + count_, [](const End& end) { return end.open; });
}

bool VirtualWire::Opened(int end, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  const End& e = ends_[static_cast<std::size_t>(end)];
  return e.open && e.generation == generation;
}

void CallSinks(const VirtualWire::Sinks& sinks) {
  for (const auto& sink : sinks) sink();
}

// Members are initialised in declaration order, so the lock is held before anything is read. The
// snapshots taken here are what Settle compares against to find changes made during the session.
VirtualWire::Session::Session(VirtualWire& wire) : wire_(wire), lock_(wire.mutex_), now_(Clock::now()) {
  for (int end = 0; end < wire_.count_; ++end) Advance(end);
  for (int end = 0; end < wire_.count_; ++end) {
    linesBefore_[static_cast<std::size_t>(end)] = Lines(end);
    heldBefore_[static_cast<std::size_t>(end)] = Held(end);
  }
}

VirtualWire::Session::~Session() { Settle(); }

bool VirtualWire::Session::RtsOut(int end) {
  End& e = At(end);
  if (!e.open) return false;
  const DWORD control = RtsControl(e);
  if (control == RTS_CONTROL_TOGGLE) return !e.fifo.empty();
  // TOGGLE ignores the rts flag entirely. HANDSHAKE drops RTS once the backlog reaches 65,536 - 64
  // = 65,472 bytes.
  return e.rts && !(control == RTS_CONTROL_HANDSHAKE && e.backlog.Size() >= kBacklogHigh);
}

bool VirtualWire::Session::DtrOut(int end) {
  End& e = At(end);
  return e.open && e.dtr && !(DtrControl(e) == DTR_CONTROL_HANDSHAKE && e.backlog.Size() >= kBacklogHigh);
}

// On a loop-back, PeerOf returns the end itself, so its own RTS and DTR drive its CTS, DSR and
// DCD. A forced dcd only adds RLSD and never masks it.
DWORD VirtualWire::Session::Lines(int end) {
  const int peer = PeerOf(end);
  DWORD lines = 0;
  if (RtsOut(peer)) lines |= MS_CTS_ON;
  if (DtrOut(peer)) lines |= MS_DSR_ON | MS_RLSD_ON;
  if (At(end).dcd) lines |= MS_RLSD_ON;
  if (At(end).ring) lines |= MS_RING_ON;
  return lines;
}

bool VirtualWire::Session::Held(int end) {
  const End& e = At(end);
  if (e.xoff || e.breakOn) return true;
  // Without output flow control the lines are not needed, so this returns early and skips the
  // Lines call.
  if (!(e.flags & (DCB_fOutxCtsFlow | DCB_fOutxDsrFlow))) return false;
  const DWORD lines = Lines(end);
  return ((e.flags & DCB_fOutxCtsFlow) && !(lines & MS_CTS_ON)) ||
         ((e.flags & DCB_fOutxDsrFlow) && !(lines & MS_DSR_ON));
}

std::size_t VirtualWire::Session::Room(int end) {
  const End& e = At(end);
  // A closed receiver never blocks an instant sender; Deliver then drops the bytes.
  return e.open ? e.backlog.Room() : SIZE_MAX;
}

void VirtualWire::Session::Deliver(int from, int to, std::span<const BYTE> bytes) {
  End& receiver = At(to);
  if (!receiver.open || bytes.empty()) return;
  const End& sender = At(from);
  // A loop-back uses its own data bits, while a pair keeps the narrower side's bits. For example,
  // with 8 bits sent and 7 received, the mask is 0x7F and 0xC1 arrives as 0x41.
  const BYTE bits = from == to ? receiver.byteSize : std::min(sender.byteSize, receiver.byteSize);
  const std::size_t taken = std::min(bytes.size(), receiver.backlog.Room());
  if (bits >= 8) {
    receiver.backlog.Push(bytes.first(taken));
  } else {
    const BYTE mask = static_cast<BYTE>((1u << bits) - 1);
    for (const BYTE byte : bytes.first(taken)) {
      const BYTE masked = byte & mask;
      receiver.backlog.Push(std::span(&masked, 1));
    }
  }
  // Mismatch errors are raised only when at least one byte actually arrived. A loop-back never
  // mismatches with itself.
  if (from != to && taken > 0) receiver.errors |= MismatchErrors(sender, receiver);
  if (taken < bytes.size()) receiver.errors |= CE_OVERRUN;
  Notice(to, kInput);
}

void VirtualWire::Session::Notice(int end, unsigned kinds) {
  At(end).notice |= kinds;
  // Finish reads these per-end bits to choose which sinks to return.
  noticed_ |= 1u << end;
}

// Moves an end's transmitter on to now. The character on the line always finishes; the next
// one starts only while the transmitter is not held.
void VirtualWire::Session::Advance(int end) {
  End& e = At(end);
  const int to = PeerOf(end);
  // In instant mode there is no line time: the FIFO drains until the transmitter is held or the
  // receiver is full. senderBlocked lets the receiver's Receive or PurgeInput wake this end later.
  if (wire_.instant_) {
    e.headRunning = false;
    while (!e.fifo.empty() && !Held(end)) {
      if (Room(to) == 0) {
        At(to).senderBlocked = true;
        return;
      }
      const BYTE byte = TakeHead(e);
      Notice(end, kOutput);
      Deliver(end, to, std::span(&byte, 1));
    }
    return;
  }
  for (;;) {
    if (!e.headRunning) {
      if (e.fifo.empty() || Held(end)) return;
      e.headRunning = true;
      e.headDoneAt = now_ + CharTime(e);
    }
    if (e.headDoneAt > now_) return;
    const Time done = e.headDoneAt;
    const BYTE byte = TakeHead(e);
    e.headRunning = false;
    Notice(end, kOutput);
    Deliver(end, to, std::span(&byte, 1));
    if (!e.fifo.empty() && !Held(end)) {
      e.headRunning = true;
      // The next character is timed from the previous one's finish rather than from now_. A
      // session arriving five character times late therefore delivers five bytes in one pass, at
      // their true spacing.
      e.headDoneAt = done + CharTime(e);
    }
  }
}

BYTE VirtualWire::Session::TakeHead(End& end) {
  const BYTE byte = end.fifo.front();
  end.fifo.pop_front();
  // immediateAhead counts down past the immediate byte, for example 1, then 0, then -1. At -1 the
  // byte has left and ImmediateWaiting turns false.
  if (end.immediateAhead >= 0) --end.immediateAhead;
  return byte;
}

void VirtualWire::Session::Rearm(int end) {
  End& e = At(end);
  if (e.wakeFd < 0) return;
  const unsigned wanted = kAlways | (e.wantInput ? kInput : 0u) | (e.wantOutput ? kOutput : 0u);
  Time due = Time::max();
  if (e.notice & wanted) {
    // Time::min marks "due at once"; WhatToWaitFor raises it to now.
    due = Time::min();
  } else if (!wire_.instant_) {
    const End& sender = At(PeerOf(end));
    // The next input arrives when the sending side's head character finishes; on a loop-back that
    // is this end's own head.
    if (e.wantInput && sender.headRunning) due = std::min(due, sender.headDoneAt);
    if (e.wantOutput && e.headRunning) due = std::min(due, e.headDoneAt);
  }
  // An unchanged due moment leaves the timer untouched, since re-arming would clear an expiry that
  // already made the descriptor readable.
  if (due == e.armedFor) return;
  e.armedFor = due;
  if (due == Time::max()) {
    Arm(e.wakeFd, nanoseconds::zero());
  } else {
    // A due moment already past still needs a non-zero time: zero would disarm.
    const auto left = due == Time::min() ? nanoseconds(1) : std::chrono::duration_cast<nanoseconds>(due - now_);
    Arm(e.wakeFd, std::max(left, nanoseconds(1)));
  }
}

std::uint64_t VirtualWire::Session::Open(int end, int wakeFd) {
  End& e = At(end);
  ResetLine(e);
  e.open = true;
  e.wakeFd = wakeFd;
  // The back end keeps this value, and Holds and Opened compare against it.
  return ++e.generation;
}

void VirtualWire::Session::Close(int end) {
  End& e = At(end);
  ResetLine(e);
  e.open = false;
  e.wakeFd = -1;
  ++e.generation;
}

void VirtualWire::Session::Disconnect(int end) {
  End& e = At(end);
  if (!e.open) return;
  // The timer is armed here directly because after Close wakeFd is -1, and Rearm skips it.
  Arm(e.wakeFd, nanoseconds(1));
  // The sink is saved before Close, because ResetLine clears it.
  if (e.sink) extraSinks_.push_back(e.sink);
  Close(end);
}

void VirtualWire::Session::Settle() {
  if (settled_) return;
  settled_ = true;
  // A second pass is needed because changes made during the session, such as a released hold, may
  // let a character start now.
  for (int end = 0; end < wire_.count_; ++end) Advance(end);
  for (int end = 0; end < wire_.count_; ++end) {
    const auto index = static_cast<std::size_t>(end);
    if (Lines(end) != linesBefore_[index]) Notice(end, kAlways);
    // A write the hold kept out of the FIFO can go on now.
    if (heldBefore_[index] && !Held(end)) Notice(end, kOutput);
  }
  // Re-arming comes last, so it sees every notice raised above.
  for (int end = 0; end < wire_.count_; ++end) Rearm(end);
}

VirtualWire::Sinks VirtualWire::Session::Finish() {
  Settle();
  Sinks sinks = std::move(extraSinks_);
  extraSinks_.clear();
  for (int end = 0; end < wire_.count_; ++end) {
    // Only ends noticed during this session that have a sink are returned.
    if ((noticed_ & (1u << end)) && At(end).sink) sinks.push_back(At(end).sink);
  }
  noticed_ = 0;
  return sinks;
}

}  // namespace serial::platform
