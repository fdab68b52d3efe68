// The transfers of the serial engine: starting them, their outcome, and who carries them (the
// threads that wait, or the device's helper).

#include <atomic>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Event.h"
#include "serial/platform/detail/HandleTable.h"
#include "serial/platform/detail/Waiting.h"
#include "serial/platform/devices/CommDevice.h"
#include "serial/platform/devices/LineTiming.h"

namespace serial::platform {

namespace {

using std::chrono::milliseconds;

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// The longest a look at a device that had no input or no room is skipped, however slow the line.
constexpr auto kMaxLookInterval = std::chrono::milliseconds(1);
// How long a pending write that no thread carries waits for one before the helper takes it on:
// a caller of a synchronous write is about to wait for it, and then needs no helper.
constexpr auto kHelperGrace = std::chrono::milliseconds(10);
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
  // The back end may be reading the first write's bytes right now: that write ends when its call
  // is back (its caller may free the bytes once it has ended), and the transmitting thread then
  // finds the device gone or closed and fails it.
  auto first = transfers.begin();
  if (&transfers == &writes_ && transmitting_ && first != transfers.end()) ++first;
  for (auto transfer = first; transfer != transfers.end(); ++transfer) {
    Complete(transfer->overlapped, transfer->event, error, transfer->done);
  }
  transfers.erase(first, transfers.end());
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

bool CommDevice::TakesInput() const {
  // A full queue under input flow control takes nothing more: the device holds the peer back,
  // and watching input then would only wake the waiter again and again.
  return !(input_.Room() == 0 && InputFlowControl());
}

WaitDriver::Need CommDevice::WhatToWaitFor() {
  if (closed_ || gone_) return {};
  // Whatever transfer a thread waits for, input arrives into the queue meanwhile, as a driver
  // receives: a writer whose peer answers would otherwise wait for room that only its own reading
  // of the answer makes.
  const bool wantOutput = !writes_.empty();
  WaitDriver::Need need = backend_->WhatToWaitFor(TakesInput(), wantOutput);
  if (outputBusy_ && !wantOutput) need.deadline = Earlier(need.deadline, drainCheck_);
  for (const auto* transfers : {&reads_, &writes_}) {
    for (const Transfer& transfer : *transfers) {
      need.deadline = Earlier(need.deadline, transfer.total);
      if (transfer.done > 0) need.deadline = Earlier(need.deadline, transfer.interval);
    }
  }
  return need;
}

void CommDevice::Carried(bool starts) {
  carriers_ += starts ? 1 : -1;
  if (!starts) CarryWhatNobodyCarries();
}

void CommDevice::CarryWhatNobodyCarries() {
  if (carriers_ > 0 || writes_.empty() || closed_ || gone_) return;
  if (!helper_) helper_ = OutputCarrier::Start(helperDriver_);
  // Without a helper (no thread could be made) the write moves on when the port is next used.
  if (helper_) helper_->WakeAt(Deadline::After(kHelperGrace));
}

WaitDriver::Need CommDevice::HelperNeed() {
  if (carriers_ > 0 || writes_.empty() || closed_ || gone_) return {};
  WaitDriver::Need need = backend_->WhatToWaitFor(TakesInput(), true);
  for (const Transfer& write : writes_) need.deadline = Earlier(need.deadline, write.total);
  return need;
}

std::shared_ptr<Event> CommDevice::StartTransfer(const void* buffer, DWORD count, OVERLAPPED* overlapped) {
  if ((buffer == nullptr && count > 0) || overlapped == nullptr || overlapped->hEvent == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = HandleTable::Instance().LookupAs<Event>(overlapped->hEvent);
  if (!event) return nullptr;
  watchEnded_ = false;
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
BOOL CommDevice::Launch(Lock& lock, OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD* done,
                        bool pullInput, bool newNeed) {
  Pump(lock, pullInput);
  // Ended at once: its completion set the event, which is left as it is. Else the event waits
  // for the end; nothing completes it meanwhile, as that takes the device's lock.
  if (!Running(*overlapped)) return Outcome(overlapped, done, ERROR_IO_PENDING);
  event->ResetAttaching(driver_);
  CarryWhatNobodyCarries();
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
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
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
  // Carriers watch input while the queue takes it; a read that empties a queue held full by
  // input flow control makes them watch it again.
  const bool newNeed = !TakesInput();
  reads_.push_back(std::move(read));
  // Bytes the queue already holds for this read need no look at the device.
  return Launch(lock, overlapped, event, done, reads_.size() > 1 || input_.Size() < count, newNeed);
}

BOOL CommDevice::WriteFile(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
  const auto event = StartTransfer(buffer, count, overlapped);
  if (!event) return FALSE;

  Transfer write{overlapped, event};
  write.writeFrom = static_cast<const BYTE*>(buffer);
  write.count = count;
  write.total = TotalDeadline(timeouts_.WriteTotalTimeoutMultiplier, timeouts_.WriteTotalTimeoutConstant, count);
  const bool newNeed = writes_.empty();
  writes_.push_back(std::move(write));
  return Launch(lock, overlapped, event, done, !backend_->KernelDevice(), newNeed);
}

BOOL CommDevice::WaitCommEvent(DWORD* mask, OVERLAPPED* overlapped) {
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
  // One event wait at a time, and only for a mask that can end it.
  if (mask == nullptr || eventWait_.has_value() || mask_ == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto event = StartTransfer(mask, 1, overlapped);
  if (!event) return FALSE;
  *mask = 0;
  eventWait_.emplace(EventWait{overlapped, event, mask});
  return Launch(lock, overlapped, event, nullptr, !backend_->KernelDevice(), false);
}

BOOL CommDevice::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // An ended block holds its whole outcome, published last: it needs neither the lock nor a wait.
  if (!Running(*overlapped)) return Outcome(overlapped, transferred, ERROR_IO_INCOMPLETE);
  if (wait) {
    std::shared_ptr<Waitable> event;
    {
      std::lock_guard lock(mutex_);
      if (Running(*overlapped)) event = HandleTable::Instance().LookupAs<Event>(overlapped->hEvent);
    }
    if (event && WaitForAny(std::span(&event, 1), Deadline::Never()) == WAIT_FAILED) return FALSE;
  }
  Lock lock(mutex_);
  if (Running(*overlapped)) Pump(lock);
  return Outcome(overlapped, transferred, ERROR_IO_INCOMPLETE);
}

}  // namespace serial::platform
