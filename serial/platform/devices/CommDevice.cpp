#include "serial/platform/devices/CommDevice.h"

#include <cinttypes>
#include <cstdio>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Event.h"

namespace serial::platform {

// A driver of this device: each call locks the device, and does nothing once it is gone.
class CommDevice::LockedDriver : public WaitDriver {
 public:
  explicit LockedDriver(std::weak_ptr<CommDevice> device) : device_(std::move(device)) {}

 protected:
  template <class Call>
  void With(Call call) {
    const auto device = device_.lock();
    if (!device) return;
    Lock lock(device->mutex_);
    call(*device, lock);
  }

 private:
  std::weak_ptr<CommDevice> device_;
};

// Carries the device for a thread that waits for one of its transfers' events.
class CommDevice::Driver final : public LockedDriver {
 public:
  using LockedDriver::LockedDriver;

  Need WhatToWaitFor() override {
    Need need;
    With([&](CommDevice& device, Lock&) { need = device.WhatToWaitFor(); });
    return need;
  }

  void Progress(short revents) override {
    With([&](CommDevice& device, Lock& lock) {
      if (!device.closed_) device.Progress(lock, revents);
    });
  }

  void Carrying(bool starts) override {
    With([&](CommDevice& device, Lock&) { device.Carried(starts); });
  }
};

// What the helper thread carries: the output, and only while no waiting thread does.
class CommDevice::HelperDriver final : public LockedDriver {
 public:
  using LockedDriver::LockedDriver;

  Need WhatToWaitFor() override {
    Need need;
    With([&](CommDevice& device, Lock&) { need = device.HelperNeed(); });
    return need;
  }

  void Progress(short revents) override {
    With([&](CommDevice& device, Lock& lock) {
      // A thread that started waiting meanwhile was woken as well and moves the device itself.
      if (!device.closed_ && device.carriers_ == 0) device.Progress(lock, revents);
    });
  }
};

namespace {

unsigned Byte(char c) { return static_cast<unsigned char>(c); }

// A record the caller must pass; a null one fails with ERROR_INVALID_PARAMETER.
bool Given(const void* record) {
  if (record == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  return record != nullptr;
}

bool ValidState(const DCB& dcb) {
  if (dcb.DCBlength != sizeof(DCB) || dcb.BaudRate == 0) return false;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return false;
  // As on a UART: 1.5 stop bits only with 5 data bits, 2 stop bits never with 5.
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return false;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return false;
  return true;
}

}  // namespace

std::shared_ptr<CommDevice> CommDevice::Create(std::unique_ptr<CommBackend> backend) {
  std::shared_ptr<CommDevice> device(new CommDevice(std::move(backend)));
  device->Connect();
  return device;
}

CommDevice::CommDevice(std::unique_ptr<CommBackend> backend) : backend_(std::move(backend)) {
  dcb_.DCBlength = sizeof(DCB);
  dcb_.BaudRate = 9600;
  dcb_.Flags = DCB_fBinary;
  dcb_.ByteSize = 8;
}

CommDevice::~CommDevice() = default;

void CommDevice::Connect() {
  driver_ = std::make_shared<Driver>(weak_from_this());
  helperDriver_ = std::make_shared<HelperDriver>(weak_from_this());
  backend_->SetActivitySink([weak = weak_from_this()] {
    if (const auto device = weak.lock()) {
      Lock lock(device->mutex_);
      device->Pump(lock);
    }
  });
}

template <typename... Values>
void CommDevice::Log(const char* format, Values... values) {
  if (!backend_->KeepsCallLog()) return;
  char text[320];
  std::snprintf(text, sizeof text, format, values...);
  backend_->Record(text);
}

bool CommDevice::Usable() {
  if (closed_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!gone_ && backend_->Gone()) Lose(ERROR_DEVICE_NOT_CONNECTED);
  if (gone_) {
    SetLastError(goneError_);
    return false;
  }
  return true;
}

bool CommDevice::UsableAsSeen() { return (closed_ || gone_) ? Usable() : true; }

void CommDevice::Lose(DWORD error) {
  if (!gone_) goneError_ = error;
  gone_ = true;
  // Also called again after a transmit that the loss overtook: the write it held ends now.
  FailEverything(goneError_);
}

void CommDevice::HandleClosed() {
  std::shared_ptr<CommBackend> backend;
  std::unique_ptr<OutputCarrier> helper;
  {
    Lock lock(mutex_);
    closed_ = true;
    // A transmit or receive under way still uses the back end; it never blocks.
    ioDone_.wait(lock, [this] { return !transmitting_ && !receiving_; });
    FailEverything(ERROR_OPERATION_ABORTED);
    backend = std::move(backend_);
    helper = std::move(helper_);
  }
  // Both released outside the lock: the helper and a back end's own threads may be waiting for
  // it right now.
  helper.reset();
  backend.reset();
}

BOOL CommDevice::SetupComm(DWORD inQueue, DWORD outQueue) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  Log("SetupComm(%" PRIu32 ", %" PRIu32 ")", inQueue, outQueue);
  if (inQueue == 0 || outQueue == 0 || inQueue > kMaxQueueSize || outQueue > kMaxQueueSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (input_.Resize(inQueue) > 0) errors_ |= CE_RXOVER;
  above80_ = input_.Size() * 10 >= input_.Capacity() * 8;
  return TRUE;
}

BOOL CommDevice::SetCommState(const DCB* dcb) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(dcb)) return FALSE;
  Log("SetCommState(DCBlength=%" PRIu32 ", BaudRate=%" PRIu32 ", Flags=0x%08" PRIX32
      ", XonLim=%u, XoffLim=%u, ByteSize=%u, Parity=%u, StopBits=%u, XonChar=%u, XoffChar=%u"
      ", ErrorChar=%u, EofChar=%u, EvtChar=%u)",
      dcb->DCBlength, dcb->BaudRate, dcb->Flags, unsigned{dcb->XonLim}, unsigned{dcb->XoffLim}, unsigned{dcb->ByteSize},
      unsigned{dcb->Parity}, unsigned{dcb->StopBits}, Byte(dcb->XonChar), Byte(dcb->XoffChar), Byte(dcb->ErrorChar),
      Byte(dcb->EofChar), Byte(dcb->EvtChar));
  if (!ValidState(*dcb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool set = backend_->SetState(*dcb);
  if (!Usable() || !set) return FALSE;
  dcb_ = *dcb;
  return TRUE;
}

BOOL CommDevice::GetCommState(DCB* dcb) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(dcb)) return FALSE;
  *dcb = dcb_;
  return TRUE;
}

BOOL CommDevice::SetCommTimeouts(const COMMTIMEOUTS* timeouts) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(timeouts)) return FALSE;
  Log("SetCommTimeouts(ReadIntervalTimeout=%" PRIu32 ", ReadTotalTimeoutMultiplier=%" PRIu32
      ", ReadTotalTimeoutConstant=%" PRIu32 ", WriteTotalTimeoutMultiplier=%" PRIu32
      ", WriteTotalTimeoutConstant=%" PRIu32 ")",
      timeouts->ReadIntervalTimeout, timeouts->ReadTotalTimeoutMultiplier, timeouts->ReadTotalTimeoutConstant,
      timeouts->WriteTotalTimeoutMultiplier, timeouts->WriteTotalTimeoutConstant);
  timeouts_ = *timeouts;
  return TRUE;
}

BOOL CommDevice::GetCommTimeouts(COMMTIMEOUTS* timeouts) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(timeouts)) return FALSE;
  *timeouts = timeouts_;
  return TRUE;
}

BOOL CommDevice::SetCommMask(DWORD mask) {
  std::shared_ptr<CommBackend> backend;
  bool watch = false;
  {
    std::lock_guard lock(mutex_);
    if (!Usable()) return FALSE;
    Log("SetCommMask(0x%08" PRIX32 ")", mask);
    watchEnded_ = mask_ != 0 && (mask & EV_ALL) == 0;
    mask_ = mask & EV_ALL;
    history_ = 0;
    if (eventWait_) {
      *eventWait_->mask = 0;
      Complete(eventWait_->overlapped, eventWait_->event, ERROR_SUCCESS, 0);
      eventWait_.reset();
    }
    watch = WatchLines();
    if (watch) modemStatus_ = backend_->ModemStatus();
    if (watch ? !Usable() : !UsableAsSeen()) return FALSE;
    backend = backend_;
  }
  // Outside the lock: stopping a watcher may wait for its thread, which may be in the sink.
  backend->WatchModemLines(watch);
  return TRUE;
}

BOOL CommDevice::GetCommMask(DWORD* mask) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(mask)) return FALSE;
  *mask = mask_;
  return TRUE;
}

BOOL CommDevice::ClearCommError(DWORD* errors, COMSTAT* status) {
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
  // Reports input as of the last look when that look emptied the device just now: a UART's
  // driver, too, learns of a character only some time after it has come in.
  Pump(lock, inputSeen_.Expired());
  if (!UsableAsSeen()) return FALSE;
  COMSTAT now{};
  if (status != nullptr) {
    // The status asks the back end only for what it cannot know itself; only then look again.
    const bool asks = deviceOutput_ || immediate_ || (dcb_.Flags & (DCB_fOutxCtsFlow | DCB_fOutxDsrFlow));
    DWORD pending = 0;
    for (const Transfer& write : writes_) pending += write.count - write.done;
    now.Flags = StatusFlags();
    now.cbInQue = static_cast<DWORD>(input_.Size());
    now.cbOutQue = pending + DeviceOutput();
    if (asks && !Usable()) return FALSE;
  }
  if (errors != nullptr) *errors = errors_;
  errors_ = 0;
  if (status != nullptr) *status = now;
  return TRUE;
}

// Only this device's own output fills the queue, so once it was seen empty it needs no look (a
// system call on a tty) until bytes go out again.
DWORD CommDevice::DeviceOutput() {
  if (!deviceOutput_) return 0;
  const DWORD queued = backend_->OutputQueued();
  deviceOutput_ = queued != 0;
  return queued;
}

DWORD CommDevice::StatusFlags() {
  DWORD flags = xoffByHand_ ? COMSTAT_fXoffHold : 0;
  if (immediate_) immediate_ = backend_->ImmediateWaiting();
  if (immediate_) flags |= COMSTAT_fTxim;
  if (dcb_.Flags & (DCB_fOutxCtsFlow | DCB_fOutxDsrFlow)) {
    const DWORD lines = backend_->ModemStatus();
    if ((dcb_.Flags & DCB_fOutxCtsFlow) && !(lines & MS_CTS_ON)) flags |= COMSTAT_fCtsHold;
    if ((dcb_.Flags & DCB_fOutxDsrFlow) && !(lines & MS_DSR_ON)) flags |= COMSTAT_fDsrHold;
  }
  return flags;
}

BOOL CommDevice::PurgeComm(DWORD flags) {
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
  Log("PurgeComm(0x%08" PRIX32 ")", flags);
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Bytes a receive under way has taken belong to what is cleared, and so do bytes on their way
  // out; a write being handed over ends as aborted once its call is back.
  ioDone_.wait(lock, [&] {
    return !((flags & PURGE_RXCLEAR) && receiving_) && !((flags & (PURGE_TXCLEAR | PURGE_TXABORT)) && transmitting_);
  });
  if (!Usable()) return FALSE;
  if (flags & PURGE_TXABORT) FailAll(writes_, ERROR_OPERATION_ABORTED);
  if (flags & PURGE_RXABORT) FailAll(reads_, ERROR_OPERATION_ABORTED);
  if (flags & PURGE_TXCLEAR) backend_->PurgeOutput();
  if (flags & PURGE_RXCLEAR) {
    input_.Clear();
    above80_ = false;
    if (watchEnded_) {
      backend_->PurgeInputUnread();
    } else {
      backend_->PurgeInput();
    }
  }
  return Usable() ? TRUE : FALSE;
}

BOOL CommDevice::EscapeCommFunction(DWORD function) {
  Lock lock(mutex_);
  if (!Usable()) return FALSE;
  Log("EscapeCommFunction(%" PRIu32 ")", function);
  if (function < SETXOFF || function > CLRBREAK || function == 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool done = backend_->Escape(function);
  if (!Usable() || !done) return FALSE;
  if (function == SETXOFF) xoffByHand_ = true;
  if (function == SETXON) xoffByHand_ = false;
  // Output that a hold kept back goes on at once: the hold, not a full device, refused it.
  if (function == SETXON || function == CLRBREAK) {
    outputRefused_ = Deadline::At(Deadline::Clock::time_point{});
    ServeWrites(lock, true);
  }
  return Usable() ? TRUE : FALSE;
}

BOOL CommDevice::GetCommModemStatus(DWORD* status) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(status)) return FALSE;
  const DWORD lines = backend_->ModemStatus();
  if (!Usable()) return FALSE;
  *status = lines;
  return TRUE;
}

BOOL CommDevice::GetCommProperties(COMMPROP* properties) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(properties)) return FALSE;
  const bool readsLines = backend_->ReadsModemLines();
  if (!Usable()) return FALSE;
  *properties = COMMPROP{};
  properties->wPacketLength = sizeof(COMMPROP);
  properties->wPacketVersion = 2;
  properties->dwServiceMask = SP_SERIALCOMM;
  properties->dwProvSubType = PST_RS232;
  if (readsLines) properties->dwProvCapabilities = PCF_RTSCTS | PCF_DTRDSR | PCF_RLSD;
  return TRUE;
}

BOOL CommDevice::TransmitCommChar(char byte) {
  Lock lock(mutex_);
  // The back end takes no other transmit while one runs.
  ioDone_.wait(lock, [this] { return !transmitting_; });
  if (!Usable()) return FALSE;
  Log("TransmitCommChar(%u)", Byte(byte));
  const bool sent = backend_->TransmitImmediate(static_cast<BYTE>(byte));
  if (!Usable() || !sent) return FALSE;
  outputBusy_ = deviceOutput_ = immediate_ = true;
  return TRUE;
}

}  // namespace serial::platform
