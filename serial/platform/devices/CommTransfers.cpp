// The moving half of the serial engine: transfers, the event history and the pump that moves
// bytes between the back end and the transfers in flight.

#include <poll.h>

#include <atomic>
#include <cstring>

#include "serial/platform/Event.h"
#include "serial/platform/HandleTable.h"
#include "serial/platform/LastError.h"
#include "serial/platform/Waiting.h"
#include "serial/platform/devices/CommDevice.h"
#include "serial/platform/devices/LineTiming.h"

namespace serial::platform {

namespace {

using std::chrono::milliseconds;

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// How much one pump reads before it lets the caller go on, so a flood cannot hold it for ever.
constexpr std::size_t kPumpBudget = 64 * 1024;
// The longest a look at a device that had no input or no room is skipped, however slow the line.
constexpr auto kMaxLookInterval = std::chrono::milliseconds(1);
// Totals beyond this many milliseconds (about 35 years) are as good as no limit.
constexpr std::uint64_t kNoLimitMs = std::uint64_t{1} << 40;

// A block's outcome is read without the device's lock once its handle is closed, so it is
// published last, after the count.
std::atomic_ref<std::uintptr_t> OutcomeOf(OVERLAPPED& overlapped) { return std::atomic_ref(overlapped.Internal); }

// multiplier × count + constant, where both 0 means no limit.
Deadline TotalDeadline(DWORD multiplier, DWORD constant, DWORD count) {
  if (multiplier == 0 && constant == 0) return Deadline::Never();
  const std::uint64_t perByte = std::uint64_t{multiplier} * count;
  if (perByte >= kNoLimitMs) return Deadline::Never();
  return Deadline::After(milliseconds(perByte + constant));
}

}  // namespace

Deadline::Clock::duration CommDevice::LookInterval() const {
  return std::min<Deadline::Clock::duration>(CharacterTime(), kMaxLookInterval);
}

Deadline::Clock::duration CommDevice::CharacterTime() const {
  return platform::CharacterTime(dcb_.BaudRate, dcb_.ByteSize, dcb_.Parity, dcb_.StopBits);
}

bool CommDevice::WatchLines() const { return (mask_ & kLineEvents) != 0; }

bool CommDevice::InputFlowControl() const {
  return (dcb_.Flags & DCB_fInX) || ((dcb_.Flags & DCB_fRtsControlMask) >> 12) == RTS_CONTROL_HANDSHAKE;
}

void CommDevice::Note(DWORD events) { history_ |= events & mask_; }

void CommDevice::Complete(OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD error, DWORD count) {
  overlapped->InternalHigh = count;
  OutcomeOf(*overlapped).store(error, std::memory_order_release);
  event->SetDetaching(driver_.get());
}

void CommDevice::FailAll(std::list<Transfer>& transfers, DWORD error) {
  for (const Transfer& transfer : transfers) Complete(transfer.overlapped, transfer.event, error, transfer.done);
  transfers.clear();
}

void CommDevice::FailEverything(DWORD error) {
  FailAll(reads_, error);
  FailAll(writes_, error);
  if (eventWait_) {
    *eventWait_->mask = 0;
    Complete(eventWait_->overlapped, eventWait_->event, error, 0);
    eventWait_.reset();
  }
}

void CommDevice::Progress(short revents) {
  // On a tty only the side the descriptor reported ready moves (a write the device had no room
  // for is not tried again on an arrival); a deadline (revents 0) or a hang-up moves both, as
  // does any wake of a back end whose looks cost no system call.
  const bool both = revents == 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)) || !backend_->KernelDevice();
  // The device itself says it has room again.
  if (revents & POLLOUT) outputRefused_ = Deadline::At(Deadline::Clock::time_point{});
  Pump(both || (revents & POLLIN), both || (revents & POLLOUT));
}

void CommDevice::Pump(bool pullInput, bool pushOutput) {
  if (gone_) return;
  // Output first, so bytes a loop-back returns at once are seen in the same pass.
  ServeWrites(pushOutput);
  if (!gone_ && pullInput) PullInput();
  if (!gone_) {
    TakeLineEvents();
    if (WatchLines()) CheckModemLines();
    ServeReads();
  }
  ServeEventWait();
  if (!gone_ && backend_->Gone()) {
    gone_ = true;
    FailEverything(goneError_);
  }
}

void CommDevice::PullInput() {
  BYTE chunk[4096];
  std::size_t budget = kPumpBudget;
  while (budget > 0) {
    // Reads in flight take bytes before anything is lost for want of room.
    if (input_.Room() == 0) ServeReads();
    const std::size_t room = input_.Room();
    // With input flow control the device holds the peer back; without it, a full queue loses
    // what keeps coming, as a UART's does.
    if (room == 0 && InputFlowControl()) return;
    const std::size_t want = room == 0 ? sizeof chunk : std::min(room, sizeof chunk);
    const ssize_t got = backend_->Receive(std::span(chunk, want));
    if (got < 0) {
      gone_ = true;
      goneError_ = GetLastError();
      FailEverything(goneError_);
      return;
    }
    if (static_cast<std::size_t>(got) < want && backend_->KernelDevice()) inputSeen_ = Deadline::After(LookInterval());
    if (got == 0) return;
    budget -= std::min(budget, static_cast<std::size_t>(got));

    std::size_t kept = static_cast<std::size_t>(got);
    if (dcb_.Flags & DCB_fNull) kept = std::remove(chunk, chunk + kept, BYTE{0}) - chunk;
    if ((dcb_.Flags & DCB_fDsrSensitivity) && !(backend_->ModemStatus() & MS_DSR_ON)) kept = 0;
    if (kept > 0) {
      DWORD events = EV_RXCHAR;
      if ((mask_ & EV_RXFLAG) && std::memchr(chunk, static_cast<BYTE>(dcb_.EvtChar), kept)) events |= EV_RXFLAG;
      if (input_.Push(std::span(chunk, kept)) < kept) errors_ |= CE_RXOVER;
      if (!above80_ && input_.Size() * 10 >= input_.Capacity() * 8) {
        above80_ = true;
        events |= EV_RX80FULL;
      }
      Note(events);
    }
    if (static_cast<std::size_t>(got) < want) return;
  }
}

void CommDevice::TakeLineEvents() {
  const DWORD errors = backend_->TakeLineErrors();
  if (errors == 0) return;
  errors_ |= errors;
  DWORD events = 0;
  if (errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN)) events |= EV_ERR;
  if (errors & CE_BREAK) events |= EV_BREAK;
  Note(events);
}

void CommDevice::CheckModemLines() {
  const DWORD lines = backend_->ModemStatus();
  const DWORD changed = lines ^ modemStatus_;
  modemStatus_ = lines;
  DWORD events = 0;
  if (changed & MS_CTS_ON) events |= EV_CTS;
  if (changed & MS_DSR_ON) events |= EV_DSR;
  if (changed & MS_RLSD_ON) events |= EV_RLSD;
  if ((changed & MS_RING_ON) && (lines & MS_RING_ON)) events |= EV_RING;
  Note(events);
}

void CommDevice::ServeReads() {
  while (!reads_.empty()) {
    Transfer& read = reads_.front();
    if (input_.Size() > 0 && read.done < read.count) {
      read.done += static_cast<DWORD>(input_.Pop(std::span(read.readInto + read.done, read.count - read.done)));
      if (read.intervalMs != 0) read.interval = Deadline::After(milliseconds(read.intervalMs));
    }
    const bool finished = read.done == read.count || (read.anyByteEnds && read.done > 0) ||
                          read.total.Expired() || (read.done > 0 && read.interval.Expired());
    // Reads are served in order: a later one waits while an earlier one still takes bytes.
    if (!finished) break;
    Complete(read.overlapped, read.event, ERROR_SUCCESS, read.done);
    reads_.pop_front();
  }
  if (above80_ && input_.Size() * 10 < input_.Capacity() * 8) above80_ = false;
}

void CommDevice::ServeWrites(bool transmit) {
  while (!writes_.empty()) {
    Transfer& write = writes_.front();
    if (transmit && write.done < write.count && outputRefused_.Expired()) {
      const DWORD left = write.count - write.done;
      const ssize_t taken = backend_->Transmit(std::span(write.writeFrom + write.done, left));
      if (taken < 0) {
        gone_ = true;
        goneError_ = GetLastError();
        FailEverything(goneError_);
        return;
      }
      if (taken > 0) outputBusy_ = deviceOutput_ = true;
      if (static_cast<DWORD>(taken) < left && backend_->KernelDevice()) outputRefused_ = Deadline::After(LookInterval());
      write.done += static_cast<DWORD>(taken);
    }
    // A write cut by its time-out completes successfully with fewer bytes.
    if (write.done < write.count && !write.total.Expired()) break;
    Complete(write.overlapped, write.event, ERROR_SUCCESS, write.done);
    writes_.pop_front();
  }
  if (!writes_.empty() || !outputBusy_) return;
  // The device's own queue is asked only when someone waits for it to run empty.
  const DWORD queued = (mask_ & EV_TXEMPTY) ? DeviceOutput() : 0;
  if (queued == 0) {
    outputBusy_ = false;
    Note(EV_TXEMPTY);
    return;
  }
  // No descriptor tells when a device's queue has drained: look again after its line time.
  drainCheck_ = Deadline::After(std::max<Deadline::Clock::duration>(queued * CharacterTime(), milliseconds(1)));
}

void CommDevice::ServeEventWait() {
  if (!eventWait_ || (history_ & mask_) == 0) return;
  *eventWait_->mask = history_ & mask_;
  history_ = 0;
  Complete(eventWait_->overlapped, eventWait_->event, ERROR_SUCCESS, 0);
  eventWait_.reset();
}

WaitDriver::Need CommDevice::WhatToWaitFor() {
  if (closed_ || gone_) return {};
  // A full queue under input flow control takes nothing more: the device holds the peer back,
  // and watching input then would only wake the waiter again and again.
  const bool inputHeld = input_.Room() == 0 && InputFlowControl();
  const bool wantInput = (!reads_.empty() || eventWait_ != nullptr) && !inputHeld;
  const bool wantOutput = !writes_.empty();
  WaitDriver::Need need = backend_->WhatToWaitFor(wantInput, wantOutput);
  if (outputBusy_ && !wantOutput) need.deadline = Earlier(need.deadline, drainCheck_);
  for (const auto* transfers : {&reads_, &writes_}) {
    for (const Transfer& transfer : *transfers) {
      need.deadline = Earlier(need.deadline, transfer.total);
      if (transfer.done > 0) need.deadline = Earlier(need.deadline, transfer.interval);
    }
  }
  return need;
}

std::shared_ptr<Event> CommDevice::StartTransfer(const void* buffer, DWORD count, OVERLAPPED* overlapped) {
  if (!Usable()) return nullptr;
  if ((buffer == nullptr && count > 0) || overlapped == nullptr || overlapped->hEvent == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = HandleTable::Instance().LookupAs<Event>(overlapped->hEvent);
  if (!event) return nullptr;
  event->Reset();
  overlapped->InternalHigh = 0;
  OutcomeOf(*overlapped).store(ERROR_IO_PENDING, std::memory_order_relaxed);
  return event;
}

bool CommDevice::Running(OVERLAPPED& overlapped) {
  return OutcomeOf(overlapped).load(std::memory_order_acquire) == ERROR_IO_PENDING;
}

BOOL CommDevice::Outcome(OVERLAPPED* overlapped, DWORD* done, DWORD runningError) {
  const auto outcome = static_cast<DWORD>(OutcomeOf(*overlapped).load(std::memory_order_acquire));
  if (outcome == ERROR_IO_PENDING) {
    if (done != nullptr) *done = 0;
    SetLastError(runningError);
    return FALSE;
  }
  if (done != nullptr) *done = static_cast<DWORD>(overlapped->InternalHigh);
  if (outcome == ERROR_SUCCESS) return TRUE;
  SetLastError(outcome);
  return FALSE;
}

BOOL CommDevice::ClosedResult(OVERLAPPED* overlapped, DWORD* transferred) {
  // A block still running was never this closed handle's (closing ended every transfer).
  if (overlapped == nullptr || Running(*overlapped)) return FALSE;
  return Outcome(overlapped, transferred, ERROR_IO_INCOMPLETE);
}

// Moves the device on once; a transfer still pending leaves the device's driver on the caller's
// event, so whoever waits for that event carries the device. Threads already asleep carrying it
// for other transfers look again when this one needs what they were not watching: so output goes
// on while, say, an event thread waits, though the writer itself does not wait.
BOOL CommDevice::Launch(OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD* done, bool pullInput,
                        bool newNeed) {
  Pump(pullInput);
  if (!Running(*overlapped)) return Outcome(overlapped, done, ERROR_IO_PENDING);
  event->AttachDriver(driver_);
  if (newNeed) {
    if (eventWait_ && eventWait_->event != event) eventWait_->event->Nudge();
    for (const auto* transfers : {&reads_, &writes_}) {
      for (const Transfer& transfer : *transfers) {
        if (transfer.event != event) transfer.event->Nudge();
      }
    }
  }
  return Outcome(overlapped, done, ERROR_IO_PENDING);
}

BOOL CommDevice::ReadFile(void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  const auto event = StartTransfer(buffer, count, overlapped);
  if (!event) return FALSE;

  Transfer read{overlapped, event};
  read.readInto = static_cast<BYTE*>(buffer);
  read.count = count;
  const COMMTIMEOUTS& t = timeouts_;
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    read.total = Deadline::After(milliseconds(0));
  } else if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
             t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD) {
    read.anyByteEnds = true;
    read.total = Deadline::After(milliseconds(t.ReadTotalTimeoutConstant));
  } else {
    read.total = TotalDeadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
    if (t.ReadIntervalTimeout != MAXDWORD) read.intervalMs = t.ReadIntervalTimeout;
  }
  const bool newNeed = reads_.empty() && !eventWait_;
  reads_.push_back(read);
  // Bytes the queue already holds for this read need no look at the device.
  return Launch(overlapped, event, done, reads_.size() > 1 || input_.Size() < count, newNeed);
}

BOOL CommDevice::WriteFile(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  const auto event = StartTransfer(buffer, count, overlapped);
  if (!event) return FALSE;

  Transfer write{overlapped, event};
  write.writeFrom = static_cast<const BYTE*>(buffer);
  write.count = count;
  write.total = TotalDeadline(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, count);
  const bool newNeed = writes_.empty();
  writes_.push_back(write);
  return Launch(overlapped, event, done, !backend_->KernelDevice(), newNeed);
}

BOOL CommDevice::WaitCommEvent(DWORD* mask, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  // One event wait at a time, and only for a mask that can end it.
  if (mask == nullptr || eventWait_ != nullptr || mask_ == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto event = StartTransfer(mask, 1, overlapped);
  if (!event) return FALSE;
  *mask = 0;
  const bool newNeed = reads_.empty();
  eventWait_ = std::make_unique<EventWait>(EventWait{overlapped, event, mask});
  return Launch(overlapped, event, nullptr, !backend_->KernelDevice(), newNeed);
}

BOOL CommDevice::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (wait) {
    std::shared_ptr<Waitable> event;
    {
      std::lock_guard lock(mutex_);
      if (Running(*overlapped)) event = HandleTable::Instance().LookupAs<Event>(overlapped->hEvent);
    }
    if (event && WaitForAny(std::span(&event, 1), Deadline::Never()) == WAIT_FAILED) return FALSE;
  }
  std::lock_guard lock(mutex_);
  if (Running(*overlapped) && !closed_) Pump();
  return Outcome(overlapped, transferred, ERROR_IO_INCOMPLETE);
}

}  // namespace serial::platform
