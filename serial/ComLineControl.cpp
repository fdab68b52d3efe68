// TCustomComPort's line control: errors, queue counts, DTR/RTS, break, XON/XOFF, purges, waits.
#include "serial/CustomComPort.h"

#include <array>
#include <utility>

#include "serial/detail/SyncRecord.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Waits.h"

namespace serial {

namespace {

using namespace platform;

// Each pair maps one error bit that ClearCommError reports to the member LastErrors includes for
// it. LastErrors walks the pairs in this order.
constexpr std::array<std::pair<DWORD, TComError>, 8> kLineErrors = {{{CE_FRAME, ceFrame},
                                                                     {CE_RXPARITY, ceRxParity},
                                                                     {CE_OVERRUN, ceOverrun},
                                                                     {CE_RXOVER, ceRxOver},
                                                                     {CE_TXFULL, ceTxFull},
                                                                     {CE_BREAK, ceBreak},
                                                                     {CE_IOE, ceIO},
                                                                     {CE_MODE, ceMode}}};

// Each pair maps one GetCommModemStatus bit to the signal that Signals includes while that line is
// on.
constexpr std::array<std::pair<DWORD, TComSignal>, 4> kSignals = {
    {{MS_CTS_ON, csCTS}, {MS_DSR_ON, csDSR}, {MS_RING_ON, csRing}, {MS_RLSD_ON, csRLSD}}};

}  // namespace

// ClearCommError both reads and resets the device's error state. Every caller here, the queue
// counts included, therefore clears pending line errors, and a later LastErrors no longer shows
// them.
COMSTAT TCustomComPort::ClearErrors(DWORD* Errors) {
  COMSTAT status{};
  *Errors = 0;
  if (!ClearCommError(FHandle, Errors, &status)) {
    RaiseComError(ComErrorCode(CE_ClearComFailed), GetLastError());
    *Errors = 0;
    return COMSTAT{};
  }
  return status;
}

std::int32_t TCustomComPort::InputCount() {
  DWORD errors = 0;
  return static_cast<std::int32_t>(ClearErrors(&errors).cbInQue);
}

std::int32_t TCustomComPort::OutputCount() {
  DWORD errors = 0;
  return static_cast<std::int32_t>(ClearErrors(&errors).cbOutQue);
}

TComStateFlags TCustomComPort::StateFlags() {
  DWORD errors = 0;
  return TComStateFlags::FromBits(static_cast<std::uint8_t>(ClearErrors(&errors).Flags & 0xFF));
}

TComErrors TCustomComPort::LastErrors() {
  DWORD errors = 0;
  ClearErrors(&errors);
  TComErrors result;
  for (const auto& [bit, error] : kLineErrors) {
    if ((errors & bit) == 0) continue;
    // A parity error counts only where the port checks parity.
    if (error == ceRxParity && !FParity->Check()) continue;
    result.Include(error);
  }
  return result;
}

TComSignals TCustomComPort::Signals() {
  DWORD status = 0;
  if (!GetCommModemStatus(FHandle, &status)) {
    RaiseComError(ComErrorCode(CE_ModemStatFailed), GetLastError());
    return {};
  }
  TComSignals result;
  for (const auto& [bit, signal] : kSignals) {
    if (status & bit) result.Include(signal);
  }
  return result;
}

// The four setters below share this. Each passes one EscapeCommFunction code, and a refusal raises
// CE_EscapeComFailed with the system error.
void TCustomComPort::Escape(DWORD Function) {
  if (!EscapeCommFunction(FHandle, Function)) RaiseComError(ComErrorCode(CE_EscapeComFailed), GetLastError());
}

void TCustomComPort::SetDTR(bool OnOff) { Escape(OnOff ? SETDTR : CLRDTR); }
void TCustomComPort::SetRTS(bool OnOff) { Escape(OnOff ? SETRTS : CLRRTS); }
void TCustomComPort::SetBreak(bool OnOff) { Escape(OnOff ? SETBREAK : CLRBREAK); }
void TCustomComPort::SetXonXoff(bool OnOff) { Escape(OnOff ? SETXON : SETXOFF); }

void TCustomComPort::ClearBuffer(bool Input, bool Output) {
  DWORD flags = 0;
  if (Input) flags |= PURGE_RXCLEAR;
  if (Output) flags |= PURGE_TXCLEAR;
  if (!PurgeComm(FHandle, flags)) RaiseComError(ComErrorCode(CE_PurgeFailed), GetLastError());
}

void TCustomComPort::AbortAllAsync() {
  // This aborts reads and writes still in progress on the handle. Close calls it before stopping
  // the event thread and reports its failure only after the port is closed.
  if (!PurgeComm(FHandle, PURGE_TXABORT | PURGE_RXABORT)) RaiseComError(ComErrorCode(CE_PurgeFailed), GetLastError());
}

void TCustomComPort::TransmitChar(Char Ch) {
  // Only the low byte goes out: a Char of 0x0141 sends 0x41.
  if (!TransmitCommChar(FHandle, static_cast<char>(static_cast<BYTE>(Ch & 0xFF)))) {
    RaiseComError(ComErrorCode(CE_TransmitFailed), GetLastError());
  }
}

// With an event thread running, this raises CE_ThreadCreated. Timeout is in milliseconds; -1
// becomes 0xFFFFFFFF, which the wait takes as INFINITE.
void TCustomComPort::WaitForEvent(TComEvents& Events, HANDLE StopEvent, std::int32_t Timeout) {
  if (FThreadCreated) {
    RaiseComError(ComErrorCode(CE_ThreadCreated), 0);
    return;
  }
  // The device writes the mask and completes through the block: both must outlive a pending
  // wait, which is therefore always ended and collected before they go, also when a report raises.
  SyncRecord record;
  struct EventWait {
    HANDLE device;
    OVERLAPPED& overlapped;
    DWORD mask = 0;
    bool pending = false;
    // Clearing the mask makes a pending WaitCommEvent complete. The blocking GetOverlappedResult
    // then waits until it has.
    ~EventWait() {
      if (!pending) return;
      SetCommMask(device, 0);
      DWORD ignored = 0;
      GetOverlappedResult(device, &overlapped, &ignored, TRUE);
    }
  } wait{FHandle, record.Get()->Overlapped};
  const HANDLE handles[2] = {wait.overlapped.hEvent, StopEvent};
  // Slot 0 is the device's completion event. A StopEvent of 0 is left out by waiting on one handle
  // only.
  const DWORD count = StopEvent != 0 ? 2 : 1;

  SetCommMask(FHandle, ComEventsToMask(Events));
  bool good = WaitCommEvent(FHandle, &wait.mask, &wait.overlapped) != FALSE;
  // ERROR_IO_PENDING means the wait was queued, not refused. A TRUE return means an event had
  // already occurred and mask holds it.
  if (!good && GetLastError() == ERROR_IO_PENDING) good = wait.pending = true;
  bool signalled = good && !wait.pending;
  if (wait.pending) {
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(Timeout));
    // A wake by StopEvent or a time-out counts as good but leaves pending set, so the destructor
    // ends and collects the wait. Only a device wake whose overlapped result has completed counts
    // as signalled.
    good = woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1 || woke == WAIT_TIMEOUT;
    // The last error is kept across GetOverlappedResult so that a failed wait reports what
    // WaitForMultipleObjects left.
    const DWORD error = GetLastError();
    DWORD ignored = 0;
    if (woke == WAIT_OBJECT_0 && GetOverlappedResult(FHandle, &wait.overlapped, &ignored, FALSE)) {
      wait.pending = false;
      signalled = true;
    }
    SetLastError(error);
  }
  if (good) SetCommMask(FHandle, 0);
  if (!good) {
    const DWORD error = GetLastError();
    Events = TComEvents{};
    RaiseComError(ComErrorCode(CE_WaitFailed), error);
    return;
  }
  // For example, if StopEvent is set before any event, good is true and signalled false, so Events
  // comes back empty and nothing is raised.
  Events = signalled ? MaskToComEvents(wait.mask) : TComEvents{};
}

}  // namespace serial
