#include "serial/platform/devices/CommDevice.h"

#include <cinttypes>
#include <cstdio>

#include "serial/platform/Event.h"
#include "serial/platform/LastError.h"

namespace serial::platform {

// Carries the device for a thread that waits for one of its transfers' events.
class CommDevice::Driver final : public WaitDriver {
 public:
  explicit Driver(std::weak_ptr<CommDevice> device) : device_(std::move(device)) {}

  Need WhatToWaitFor() override {
    const auto device = device_.lock();
    if (!device) return {};
    std::lock_guard lock(device->mutex_);
    return device->WhatToWaitFor();
  }

  void Progress(short revents) override {
    const auto device = device_.lock();
    if (!device) return;
    std::lock_guard lock(device->mutex_);
    if (!device->closed_) device->Progress(revents);
  }

 private:
  std::weak_ptr<CommDevice> device_;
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
  backend_->SetActivitySink([weak = weak_from_this()] {
    if (const auto device = weak.lock()) {
      std::lock_guard lock(device->mutex_);
      if (!device->closed_) device->Pump();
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
  return StillThere();
}

bool CommDevice::StillThere() {
  if (!gone_ && backend_->Gone()) {
    gone_ = true;
    FailEverything(goneError_);
  }
  if (gone_) {
    SetLastError(goneError_);
    return false;
  }
  return true;
}

void CommDevice::HandleClosed() {
  std::shared_ptr<CommBackend> backend;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    FailEverything(ERROR_OPERATION_ABORTED);
    backend = std::move(backend_);
  }
  // Released outside the lock: a back end may wait for a helper thread that is calling the sink.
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
  Log(
      "SetCommState(DCBlength=%" PRIu32 ", BaudRate=%" PRIu32 ", Flags=0x%08" PRIX32
      ", XonLim=%u, XoffLim=%u, ByteSize=%u, Parity=%u, StopBits=%u, XonChar=%u, XoffChar=%u"
      ", ErrorChar=%u, EofChar=%u, EvtChar=%u)",
      dcb->DCBlength, dcb->BaudRate, dcb->Flags, unsigned{dcb->XonLim}, unsigned{dcb->XoffLim},
      unsigned{dcb->ByteSize}, unsigned{dcb->Parity}, unsigned{dcb->StopBits}, Byte(dcb->XonChar),
      Byte(dcb->XoffChar), Byte(dcb->ErrorChar), Byte(dcb->EofChar), Byte(dcb->EvtChar));
  if (!ValidState(*dcb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool set = backend_->SetState(*dcb);
  if (!StillThere() || !set) return FALSE;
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
    mask_ = mask & EV_ALL;
    history_ = 0;
    if (eventWait_) {
      *eventWait_->mask = 0;
      Complete(eventWait_->overlapped, eventWait_->event, ERROR_SUCCESS, 0);
      eventWait_.reset();
    }
    watch = WatchLines();
    if (watch) modemStatus_ = backend_->ModemStatus();
    if (!StillThere()) return FALSE;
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
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  // Reports input as of the last look when that look emptied the device just now: a UART's
  // driver, too, learns of a character only some time after it has come in.
  Pump(inputSeen_.Expired());
  COMSTAT now{};
  if (status != nullptr) {
    DWORD pending = 0;
    for (const Transfer& write : writes_) pending += write.count - write.done;
    now.Flags = StatusFlags();
    now.cbInQue = static_cast<DWORD>(input_.Size());
    now.cbOutQue = pending + DeviceOutput();
  }
  if (!StillThere()) return FALSE;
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
  if (dcb_.Flags & (DCB_fOutxCtsFlow | DCB_fOutxDsrFlow)) {
    const DWORD lines = backend_->ModemStatus();
    if ((dcb_.Flags & DCB_fOutxCtsFlow) && !(lines & MS_CTS_ON)) flags |= COMSTAT_fCtsHold;
    if ((dcb_.Flags & DCB_fOutxDsrFlow) && !(lines & MS_DSR_ON)) flags |= COMSTAT_fDsrHold;
  }
  return flags;
}

BOOL CommDevice::PurgeComm(DWORD flags) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  Log("PurgeComm(0x%08" PRIX32 ")", flags);
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & PURGE_TXABORT) FailAll(writes_, ERROR_OPERATION_ABORTED);
  if (flags & PURGE_RXABORT) FailAll(reads_, ERROR_OPERATION_ABORTED);
  if (flags & PURGE_TXCLEAR) backend_->PurgeOutput();
  if (flags & PURGE_RXCLEAR) {
    input_.Clear();
    above80_ = false;
    backend_->PurgeInput();
  }
  return StillThere() ? TRUE : FALSE;
}

BOOL CommDevice::EscapeCommFunction(DWORD function) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  Log("EscapeCommFunction(%" PRIu32 ")", function);
  if (function < SETXOFF || function > CLRBREAK || function == 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool done = backend_->Escape(function);
  if (!StillThere() || !done) return FALSE;
  if (function == SETXOFF) xoffByHand_ = true;
  if (function == SETXON) xoffByHand_ = false;
  // Output that a hold kept back goes on at once: the hold, not a full device, refused it.
  if (function == SETXON || function == CLRBREAK) {
    outputRefused_ = Deadline::At(Deadline::Clock::time_point{});
    ServeWrites(true);
  }
  return StillThere() ? TRUE : FALSE;
}

BOOL CommDevice::GetCommModemStatus(DWORD* status) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!Given(status)) return FALSE;
  const DWORD lines = backend_->ModemStatus();
  if (!StillThere()) return FALSE;
  *status = lines;
  return TRUE;
}

BOOL CommDevice::TransmitCommChar(char byte) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  Log("TransmitCommChar(%u)", Byte(byte));
  const bool sent = backend_->TransmitImmediate(static_cast<BYTE>(byte));
  if (!StillThere() || !sent) return FALSE;
  outputBusy_ = deviceOutput_ = true;
  return TRUE;
}

}  // namespace serial::platform
