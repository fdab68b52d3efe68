#include "serial/platform/devices/VirtualUart.h"

#include <poll.h>

#include <algorithm>

#include "serial/platform/LastError.h"

namespace serial::platform {

using Session = VirtualWire::Session;

VirtualUart::VirtualUart(std::shared_ptr<VirtualWire> wire, int end, UniqueFd wake)
    : wire_(std::move(wire)), end_(end), wake_(std::move(wake)) {}

VirtualUart::~VirtualUart() {
  VirtualWire::Sinks sinks;
  {
    Session session(*wire_);
    if (!Holds(session)) return;
    session.Close(end_);
    sinks = session.Finish();
  }
  // The peer learns that this end's lines dropped; no engine lock is held here.
  CallSinks(sinks);
}

DWORD VirtualUart::Open() {
  Session session(*wire_);
  VirtualWire::End& end = session.At(end_);
  if (end.unplugged) return ERROR_FILE_NOT_FOUND;
  if (end.open) return ERROR_ACCESS_DENIED;
  generation_ = session.Open(end_, wake_.Get());
  return ERROR_SUCCESS;
}

bool VirtualUart::Holds(Session& session) const {
  const VirtualWire::End& end = session.At(end_);
  return end.open && end.generation == generation_;
}

VirtualWire::End* VirtualUart::Mine(Session& session) const {
  if (Holds(session)) return &session.At(end_);
  SetLastError(ERROR_DEVICE_NOT_CONNECTED);
  return nullptr;
}

void VirtualUart::SetActivitySink(std::function<void()> sink) {
  Session session(*wire_);
  if (VirtualWire::End* end = Mine(session)) end->sink = std::move(sink);
}

bool VirtualUart::SetState(const DCB& dcb) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return false;
  if (dcb.BaudRate == 0 || dcb.BaudRate > VirtualWire::kMaxBaudRate || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
      dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  end->baudRate = dcb.BaudRate;
  end->byteSize = dcb.ByteSize;
  end->parity = dcb.Parity;
  end->stopBits = dcb.StopBits;
  end->flags = dcb.Flags;
  end->dtr = ((dcb.Flags & DCB_fDtrControlMask) >> 4) != DTR_CONTROL_DISABLE;
  end->rts = ((dcb.Flags & DCB_fRtsControlMask) >> 12) != RTS_CONTROL_DISABLE;
  return true;
}

ssize_t VirtualUart::Receive(std::span<BYTE> into) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return -1;
  if (into.empty()) return 0;
  const std::size_t count = end->backlog.Pop(into);
  end->receivedSinceLook = true;
  if (end->backlog.Size() == 0) end->notice &= ~VirtualWire::kInput;
  if (count > 0 && end->senderBlocked) {
    end->senderBlocked = false;
    session.Notice(session.PeerOf(end_), VirtualWire::kOutput);
  }
  return static_cast<ssize_t>(count);
}

ssize_t VirtualUart::Transmit(std::span<const BYTE> bytes) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return -1;
  // Whatever room appeared so far, this call sees.
  end->notice &= ~VirtualWire::kOutput;
  if (session.Held(end_)) return 0;
  if (session.Instant() && end->fifo.empty()) {
    const int to = session.PeerOf(end_);
    const std::size_t count = std::min(bytes.size(), session.Room(to));
    if (count < bytes.size()) session.At(to).senderBlocked = true;
    session.Deliver(end_, to, bytes.first(count));
    return static_cast<ssize_t>(count);
  }
  const std::size_t count =
      std::min(bytes.size(), VirtualWire::kFifoSize - std::min(end->fifo.size(), VirtualWire::kFifoSize));
  end->fifo.insert(end->fifo.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
  // The engine will want to know when this leaves the FIFO, even if it last asked otherwise.
  if (count > 0) end->wantOutput = true;
  return static_cast<ssize_t>(count);
}

bool VirtualUart::TransmitImmediate(BYTE byte) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return false;
  // Behind the character already on the line, ahead of the rest.
  end->immediateAhead = end->headRunning ? 1 : 0;
  end->fifo.insert(end->fifo.begin() + end->immediateAhead, byte);
  end->wantOutput = true;
  return true;
}

bool VirtualUart::ImmediateWaiting() {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  return end != nullptr && end->immediateAhead >= 0;
}

DWORD VirtualUart::OutputQueued() {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return 0;
  // A FIFO still draining has its next change due by time. An empty one stays noticed: the
  // caller may not be the one that reports it empty (ClearCommError looks after its pump).
  if (!end->fifo.empty()) end->notice &= ~VirtualWire::kOutput;
  return static_cast<DWORD>(end->fifo.size());
}

WaitDriver::Need VirtualUart::WhatToWaitFor(bool wantInput, bool wantOutput) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  // Gone: the engine must pump at once to find out.
  if (!end) return {-1, 0, Deadline::After(Deadline::Clock::duration::zero())};
  end->wantInput = wantInput;
  end->wantOutput = wantOutput;
  session.Settle();
  // Due at once is kept as the earliest time point, which a Deadline cannot take.
  return {wake_.Get(), POLLIN, Deadline::At(std::max(end->armedFor, session.Now()))};
}

bool VirtualUart::Escape(DWORD function) {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return false;
  switch (function) {
    case SETXOFF: end->xoff = true; break;
    case SETXON: end->xoff = false; break;
    case SETRTS: end->rts = true; break;
    case CLRRTS: end->rts = false; break;
    case SETDTR: end->dtr = true; break;
    case CLRDTR: end->dtr = false; break;
    case SETBREAK: {
      if (end->breakOn) break;
      end->breakOn = true;
      const int peer = session.PeerOf(end_);
      if (session.At(peer).open) {
        session.At(peer).errors |= CE_BREAK;
        session.Notice(peer, VirtualWire::kAlways);
      }
      break;
    }
    case CLRBREAK: end->breakOn = false; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
  }
  return true;
}

DWORD VirtualUart::ModemStatus() {
  Session session(*wire_);
  return Mine(session) ? session.Lines(end_) : 0;
}

DWORD VirtualUart::TakeLineErrors() {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return 0;
  // The engine looks at the lines and errors in this pump. Input it read stays noticed only
  // while bytes are left (Receive clears it on emptying the backlog); when it did not read at
  // all, it holds input back itself and must not be woken for it again and again.
  end->notice &= ~VirtualWire::kAlways;
  if (!end->receivedSinceLook) end->notice &= ~VirtualWire::kInput;
  end->receivedSinceLook = false;
  const DWORD errors = end->errors | end->injected;
  end->errors = end->injected = 0;
  return errors;
}

// Line changes always wake the end's waiters, and call the sink wherever that is safe, so
// there is nothing to switch on or off.
void VirtualUart::WatchModemLines(bool) {}

void VirtualUart::PurgeInput() {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return;
  end->backlog.Clear();
  if (end->senderBlocked) {
    end->senderBlocked = false;
    session.Notice(session.PeerOf(end_), VirtualWire::kOutput);
  }
}

void VirtualUart::PurgeOutput() {
  Session session(*wire_);
  VirtualWire::End* end = Mine(session);
  if (!end) return;
  end->fifo.clear();
  end->headRunning = false;
  end->immediateAhead = -1;
}

// Asked several times per call by the engine: a look at the end, without a whole session.
bool VirtualUart::Gone() const { return !wire_->Opened(end_, generation_); }

void VirtualUart::Record(const std::string& call) {
  Session session(*wire_);
  auto& log = session.At(end_).log;
  log.push_back(call);
  if (log.size() > VirtualWire::kCallLogLimit) log.pop_front();
}

}  // namespace serial::platform
