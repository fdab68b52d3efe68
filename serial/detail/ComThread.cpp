// The event thread: its wait on the device and each wake's events handed to the port.
#include "serial/detail/ComThread.h"

#include <array>
#include <utility>

#include "serial/CustomComPort.h"
#include "serial/framework/Exception.h"
#include "serial/platform/LastError.h"
#include "serial/platform/MessageWindows.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/detail/Waits.h"

namespace serial {

namespace {

using namespace platform;

// The order in which one wake's events are serviced, with each one's device mask bit.
constexpr std::array<std::pair<TComEvent, DWORD>, 10> kServiceOrder = {{{evError, EV_ERR},
                                                                        {evRxChar, EV_RXCHAR},
                                                                        {evTxEmpty, EV_TXEMPTY},
                                                                        {evBreak, EV_BREAK},
                                                                        {evRing, EV_RING},
                                                                        {evCTS, EV_CTS},
                                                                        {evDSR, EV_DSR},
                                                                        {evRxFlag, EV_RXFLAG},
                                                                        {evRLSD, EV_RLSD},
                                                                        {evRx80Full, EV_RX80FULL}}};

}  // namespace

TComThread::TComThread(TCustomComPort* AComPort) : FComPort(AComPort) {
  // A manual-reset stop event that starts unset; once RequestStop sets it, it stays set, so every
  // later wait in Execute sees the stop.
  FStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (FStopEvent == 0) throw Exception(u"Unable to create the event thread's stop event");
  SetPriority(FComPort->FEventThreadPriority);
  // The mask is set before Start, so the first WaitCommEvent in Execute already waits for the
  // port's Events.
  SetCommMask(FComPort->FHandle, ComEventsToMask(FComPort->FEvents));
  Start();
}

TComThread::~TComThread() {
  // Setting the stop event wakes Execute's wait at once. WaitFor returns only after Execute has
  // ended, so FStopEvent is closed only when nothing waits on it.
  RequestStop();
  Terminate();
  WaitFor();
  CloseHandle(FStopEvent);
}

void TComThread::RequestStop() { SetEvent(FStopEvent); }

void TComThread::Execute() {
  const HANDLE device = FComPort->FHandle;
  const ScopedHandle woken(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = woken.Get();
  const HANDLE handles[2] = {FStopEvent, woken.Get()};
  DWORD mask = 0;
  for (;;) {
    // A device that refuses the wait (gone, or no event to wait on) would wake this loop at once
    // for ever; then only the stop request is waited for.
    const bool waiting = WaitCommEvent(device, &mask, &overlapped) || GetLastError() == ERROR_IO_PENDING;
    // handles[0] is the stop event, so a count of 1 waits for the stop alone.
    const DWORD woke = WaitForMultipleObjects(waiting ? 2 : 1, handles, FALSE, INFINITE);
    // Anything but the device's wake ends the loop: the stop request, or a failed wait.
    if (woke != WAIT_OBJECT_0 + 1) break;
    DWORD ignored = 0;
    // A wait that ended in failure delivers nothing; the loop starts a new wait.
    if (!GetOverlappedResult(device, &overlapped, &ignored, FALSE)) continue;
    // The mask holds the events that occurred. For example, EV_RXCHAR|EV_ERR gives {evRxChar,
    // evError}, and kServiceOrder services evError first.
    FEvents = MaskToComEvents(mask);
    if (!FEvents.Empty()) DeliverEvents();
  }
  // Ends a wait still pending (it writes `mask`) and drops what nobody will read.
  SetCommMask(device, 0);
  DWORD ignored = 0;
  // Waiting here with TRUE makes sure the device no longer writes the local overlapped record or
  // mask once Execute returns.
  GetOverlappedResult(device, &overlapped, &ignored, TRUE);
  PurgeComm(device, PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void TComThread::DeliverEvents() {
  // smThreadSync runs the routines on the main thread and blocks until they finish; smWindowSync
  // hands the events to the hidden window; any other method runs them on this thread.
  switch (FComPort->FSyncMethod) {
    case smThreadSync: Synchronize([this] { RunEventHandlers(); }); break;
    case smWindowSync: ForwardEventsToWindow(); break;
    default: RunEventHandlers(); break;
  }
}

void TComThread::ForwardEventsToWindow() {
  for (const auto& [event, bit] : kServiceOrder) {
    // SendMessageW returns only after the window procedure has handled the message. Events
    // therefore reach the window one at a time, in the same order RunEventHandlers uses.
    if (FEvents.Contains(event)) SendMessageW(FComPort->FWindow, WM_COMPORT_EVENT, bit, 0);
  }
}

void TComThread::RunEventHandlers() {
  using Routine = void (TCustomComPort::*)();
  // Entry i must service the same event as kServiceOrder[i]; reordering either array alone would
  // call the wrong routine for an event.
  static constexpr std::array<Routine, 10> routines = {&TCustomComPort::HandleError,   &TCustomComPort::HandleRxChar,
                                                       &TCustomComPort::HandleTxEmpty, &TCustomComPort::HandleBreak,
                                                       &TCustomComPort::HandleRing,    &TCustomComPort::HandleCTS,
                                                       &TCustomComPort::HandleDSR,     &TCustomComPort::HandleRxFlag,
                                                       &TCustomComPort::HandleRLSD,    &TCustomComPort::HandleRx80Full};
  for (std::size_t i = 0; i < kServiceOrder.size(); ++i) {
    if (FEvents.Contains(kServiceOrder[i].first)) (FComPort->*routines[i])();
  }
}

}  // namespace serial
