// TCustomComPort's servicing routines: line events to handlers and links, open/close notices.
#include "serial/CustomComPort.h"

#include <exception>
#include <vector>

#include "serial/detail/HandlerCall.h"
#include "serial/framework/Application.h"
#include "serial/framework/Exception.h"
#include "serial/platform/CommTypes.h"
#include "serial/platform/MessageWindows.h"

namespace serial {

using namespace platform;

// Services a receive event. Count is the number of characters queued. When DeliverReceivedData has
// already read them, Count is set to 0, so FireRxChar never reports bytes that are gone. For
// example, with 12 bytes waiting and one link with OnRxBuf, the links get the 12 bytes and
// OnRxChar is skipped.
void TCustomComPort::HandleRxChar() {
  std::int32_t Count = InputCount();
  if (Count > 0) NotifyLinksSignal(&TComLink::OnRx, true);
  if (DeliverReceivedData(Count)) Count = 0;
  if (Count > 0) FireRxChar(Count);
}

// Returns true only when it read from the port. With nothing queued, or when TriggersOnRxChar()
// holds, it reads nothing and the caller fires OnRxChar instead.
bool TCustomComPort::DeliverReceivedData(std::int32_t Count) {
  if (Count <= 0 || TriggersOnRxChar()) return false;
  std::vector<std::uint8_t> block;
  std::int32_t n = 0;
  bool read = false;
  // Reads once at most, on first need, and fires the port's own OnRxBuf first. The same block, n
  // bytes long (n may be less than Count), then goes to every link that wants it.
  const auto readOnce = [&] {
    block.resize(static_cast<std::size_t>(Count));
    n = Read(block.data(), Count);
    read = true;
    FireRxBuf(block.data(), n);
  };
  // As in the other link walks: links registered meanwhile wait for the next wake, and the
  // second bound keeps the walk inside a list that a handler shortened.
  const std::size_t links = FLinks.size();
  for (std::size_t i = 0; i < links && i < FLinks.size(); ++i) {
    if (!FLinks[i]->OnRxBuf()) continue;
    if (!read) readOnce();
    CallHandler(FLinks[i]->OnRxBuf(), static_cast<TObject*>(this), static_cast<const void*>(block.data()), n);
  }
  // With no link having asked for the bytes, they are still read for the port's own OnRxBuf,
  // unless FTriggersOnRxChar is set.
  if (!read && !FTriggersOnRxChar) readOnce();
  return read;
}

// Links first learn that transmission stopped (OnTx false), then get OnTxEmpty, and only then the
// port's own handler runs.
void TCustomComPort::HandleTxEmpty() {
  NotifyLinksSignal(&TComLink::OnTx, false);
  NotifyLinksEvent(&TComLink::OnTxEmpty);
  FireTxEmpty();
}

void TCustomComPort::HandleRxFlag() {
  NotifyLinksEvent(&TComLink::OnRxFlag);
  FireRxFlag();
}

void TCustomComPort::HandleRing() {
  NotifyLinksEvent(&TComLink::OnRing);
  FireRing();
}

void TCustomComPort::HandleBreak() { FireBreak(); }

void TCustomComPort::HandleRx80Full() { FireRx80Full(); }

// Reads the accumulated error flags, and calls the handler only when there is at least one error.
void TCustomComPort::HandleError() {
  const TComErrors errors = LastErrors();
  if (!errors.Empty()) FireError(errors);
}

// The event only says that CTS changed, so its new state is read from Signals(); links and the
// handler get the same value.
void TCustomComPort::HandleCTS() {
  const bool on = Signals().Contains(csCTS);
  NotifyLinksSignal(&TComLink::OnCTSChange, on);
  FireCTSChange(on);
}

void TCustomComPort::HandleDSR() {
  const bool on = Signals().Contains(csDSR);
  NotifyLinksSignal(&TComLink::OnDSRChange, on);
  FireDSRChange(on);
}

void TCustomComPort::HandleRLSD() {
  const bool on = Signals().Contains(csRLSD);
  NotifyLinksSignal(&TComLink::OnRLSDChange, on);
  FireRLSDChange(on);
}

void TCustomComPort::ComWindowProc(TMessage& Message) {
  // Messages other than line events go to the default window procedure, and its result is
  // returned.
  if (Message.Msg != WM_COMPORT_EVENT) {
    Message.Result = static_cast<std::int32_t>(DefWindowProcW(FWindow, Message.Msg, Message.WParam, Message.LParam));
    return;
  }
  // The event thread goes on waiting while the event is serviced here.
  if (InSendMessage()) ReplyMessage(0);
  // Events still queued when the port disconnected are dropped.
  if (!FConnected) return;
  // A failing handler must not leave the window procedure; its exception goes to HandleException,
  // with the port as sender.
  try {
    switch (Message.WParam) {
      case EV_RXCHAR: HandleRxChar(); break;
      case EV_RXFLAG: HandleRxFlag(); break;
      case EV_TXEMPTY: HandleTxEmpty(); break;
      case EV_CTS: HandleCTS(); break;
      case EV_DSR: HandleDSR(); break;
      case EV_RLSD: HandleRLSD(); break;
      case EV_BREAK: HandleBreak(); break;
      case EV_ERR: HandleError(); break;
      case EV_RING: HandleRing(); break;
      case EV_RX80FULL: HandleRx80Full(); break;
      default: break;
    }
  } catch (const std::exception& failure) {
    HandleException(this, failure);
  } catch (...) {
    HandleException(this, Exception(u"Unknown failure while servicing a line event"));
  }
}

void TCustomComPort::PortOpening() { FireBeforeOpen(); }

// The initial CTS, DSR and RLSD states are reported only after AfterOpen has fired.
void TCustomComPort::PortOpened() {
  NotifyLinksSignal(&TComLink::OnConn, true);
  FireAfterOpen();
  ReportSignals(true);
}

// Before BeforeClose fires, handlers see every signal go off.
void TCustomComPort::PortClosing() {
  ReportSignals(false);
  FireBeforeClose();
}

void TCustomComPort::PortClosed() {
  NotifyLinksSignal(&TComLink::OnConn, false);
  FireAfterClose();
}

// When Active is true, the real states are read through the three handlers. Otherwise every signal
// is reported off, to the links first and then to the port's own handlers.
void TCustomComPort::ReportSignals(bool Active) {
  if (Active) {
    HandleCTS();
    HandleDSR();
    HandleRLSD();
    return;
  }
  NotifyLinksSignal(&TComLink::OnCTSChange, false);
  NotifyLinksSignal(&TComLink::OnDSRChange, false);
  NotifyLinksSignal(&TComLink::OnRLSDChange, false);
  FireCTSChange(false);
  FireDSRChange(false);
  FireRLSDChange(false);
}

}  // namespace serial
