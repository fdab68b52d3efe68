// The pump of the serial engine: moves bytes between the back end and the transfers in flight,
// and gathers the line events. The back end's Transmit and Receive run with the device's lock
// released, one thread per direction at a time.

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "serial/platform/LastError.h"
#include "serial/platform/devices/CommDevice.h"

namespace serial::platform {

namespace {

using std::chrono::milliseconds;

// How much one pump reads before it lets the caller go on, so a flood cannot hold it for ever.
constexpr std::size_t kPumpBudget = 64 * 1024;

}  // namespace

template <class Call>
ssize_t CommDevice::Unlocked(Lock& lock, bool& busy, Call call) {
  CommBackend& backend = *backend_;
  busy = true;
  lock.unlock();
  const ssize_t result = call(backend);
  const DWORD error = GetLastError();
  lock.lock();
  busy = false;
  ioDone_.notify_all();
  SetLastError(error);
  return result;
}

void CommDevice::Progress(Lock& lock, short revents) {
  // On a tty only the side the descriptor reported ready moves (a write the device had no room
  // for is not tried again on an arrival); a deadline (revents 0) or a hang-up moves both, as
  // does any wake of a back end whose looks cost no system call.
  const bool both = revents == 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)) || !backend_->KernelDevice();
  // The device itself says it has room again.
  if (revents & POLLOUT) outputRefused_ = Deadline::At(Deadline::Clock::time_point{});
  Pump(lock, both || (revents & POLLIN), both || (revents & POLLOUT));
}

void CommDevice::Pump(Lock& lock, bool pullInput, bool pushOutput) {
  if (closed_ || gone_) return;
  // Output first, so bytes a loop-back returns at once are seen in the same pass.
  ServeWrites(lock, pushOutput);
  if (pullInput) PullInput(lock);
  if (closed_) return;
  if (!gone_) {
    TakeLineEvents();
    if (WatchLines()) CheckModemLines();
    ServeReads();
  }
  ServeEventWait();
  if (!gone_ && backend_->Gone()) Lose(ERROR_DEVICE_NOT_CONNECTED);
}

void CommDevice::PullInput(Lock& lock) {
  // The descriptor stays ready while another thread receives: this one waits for it (a receive
  // never blocks) and then takes what it left, instead of polling the descriptor again at once.
  ioDone_.wait(lock, [this] { return !receiving_; });
  std::size_t budget = kPumpBudget;
  while (budget > 0 && !closed_ && !gone_) {
    // Reads in flight take bytes before anything is lost for want of room.
    if (input_.Room() == 0) ServeReads();
    const std::size_t room = input_.Room();
    // With input flow control the device holds the peer back; without it, a full queue loses
    // what keeps coming, as a UART's does.
    if (room == 0 && InputFlowControl()) return;
    const std::size_t want = room == 0 ? incoming_.size() : std::min(room, incoming_.size());
    const ssize_t got = Unlocked(
        lock, receiving_, [&](CommBackend& backend) { return backend.Receive(std::span(incoming_.data(), want)); });
    if (closed_) return;
    if (got < 0) {
      Lose(GetLastError());
      return;
    }
    if (static_cast<std::size_t>(got) < want && backend_->KernelDevice()) inputSeen_ = Deadline::After(LookInterval());
    if (got == 0) return;
    budget -= std::min(budget, static_cast<std::size_t>(got));

    BYTE* const chunk = incoming_.data();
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
    const bool finished = read.done == read.count || (read.anyByteEnds && read.done > 0) || read.total.Expired() ||
                          (read.done > 0 && read.interval.Expired());
    // Reads are served in order: a later one waits while an earlier one still takes bytes.
    if (!finished) break;
    Complete(read.overlapped, read.event, ERROR_SUCCESS, read.done);
    reads_.pop_front();
  }
  if (above80_ && input_.Size() * 10 < input_.Capacity() * 8) above80_ = false;
}

void CommDevice::ServeWrites(Lock& lock, bool transmit) {
  // A thread that would transmit waits while another does (a transmit never blocks); one that
  // would only end writes leaves that to the transmitting thread, which serves them when back.
  if (transmit) ioDone_.wait(lock, [this] { return !transmitting_; });
  if (closed_ || gone_) return;
  while (!writes_.empty() && !transmitting_) {
    Transfer& write = writes_.front();
    if (transmit && write.done < write.count && outputRefused_.Expired()) {
      // Nothing ends this write while its bytes are being handed over (see FailAll).
      const std::span<const BYTE> left(write.writeFrom + write.done, write.count - write.done);
      const ssize_t taken = Unlocked(lock, transmitting_, [&](CommBackend& backend) { return backend.Transmit(left); });
      if (closed_) return;
      if (taken < 0 || gone_) {
        Lose(GetLastError());
        return;
      }
      if (taken > 0) outputBusy_ = deviceOutput_ = true;
      if (static_cast<std::size_t>(taken) < left.size() && backend_->KernelDevice()) {
        outputRefused_ = Deadline::After(LookInterval());
      }
      write.done += static_cast<DWORD>(taken);
    }
    // A write cut by its time-out completes successfully with fewer bytes.
    if (write.done < write.count && !write.total.Expired()) break;
    Complete(write.overlapped, write.event, ERROR_SUCCESS, write.done);
    writes_.pop_front();
  }
  if (!writes_.empty() || !outputBusy_ || transmitting_) return;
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

}  // namespace serial::platform
