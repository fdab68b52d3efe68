// TCustomComPort's event properties fired, and its registered links told of what happens.
#include "serial/CustomComPort.h"

#include <algorithm>

#include "serial/detail/HandlerCall.h"

namespace serial {

// Each Fire method hands the component, plus the event's values, to its event property through
// CallHandler.
void TCustomComPort::FireAfterClose() { CallHandler(FOnAfterClose, this); }
void TCustomComPort::FireAfterOpen() { CallHandler(FOnAfterOpen, this); }
void TCustomComPort::FireBeforeClose() { CallHandler(FOnBeforeClose, this); }
void TCustomComPort::FireBeforeOpen() { CallHandler(FOnBeforeOpen, this); }
void TCustomComPort::FireRxChar(std::int32_t Count) { CallHandler(FOnRxChar, this, Count); }
void TCustomComPort::FireRxBuf(const void* Buffer, std::int32_t Count) { CallHandler(FOnRxBuf, this, Buffer, Count); }
void TCustomComPort::FireTxEmpty() { CallHandler(FOnTxEmpty, this); }
void TCustomComPort::FireBreak() { CallHandler(FOnBreak, this); }
void TCustomComPort::FireRing() { CallHandler(FOnRing, this); }
void TCustomComPort::FireRxFlag() { CallHandler(FOnRxFlag, this); }
void TCustomComPort::FireCTSChange(bool OnOff) { CallHandler(FOnCTSChange, this, OnOff); }
void TCustomComPort::FireDSRChange(bool OnOff) { CallHandler(FOnDSRChange, this, OnOff); }
void TCustomComPort::FireError(TComErrors Errors) { CallHandler(FOnError, this, Errors); }
void TCustomComPort::FireRLSDChange(bool OnOff) { CallHandler(FOnRLSDChange, this, OnOff); }
void TCustomComPort::FireRx80Full() { CallHandler(FOnRx80Full, this); }

// FHasLink caches this result: true while at least one registered link has an OnRxBuf handler.
bool TCustomComPort::LinksWantRxBuf() const {
  return std::any_of(FLinks.begin(), FLinks.end(), [](const TComLink* link) { return bool(link->OnRxBuf()); });
}

void TCustomComPort::RegisterLink(TComLink* AComLink) {
  // A null or already registered link raises CE_RegFailed and is not added. FHasLink is recomputed
  // in both cases.
  if (AComLink == nullptr || std::find(FLinks.begin(), FLinks.end(), AComLink) != FLinks.end()) {
    RaiseComError(ComErrorCode(CE_RegFailed), 0);
  } else {
    FLinks.push_back(AComLink);
  }
  FHasLink = LinksWantRxBuf();
}

void TCustomComPort::UnRegisterLink(TComLink* AComLink) {
  const auto found = std::find(FLinks.begin(), FLinks.end(), AComLink);
  // A link that is not in the list raises CE_RegFailed and leaves the list unchanged.
  if (found == FLinks.end()) {
    RaiseComError(ComErrorCode(CE_RegFailed), 0);
  } else {
    FLinks.erase(found);
  }
  FHasLink = LinksWantRxBuf();
}

// The walks take the count once, as links registered during a walk are told next time; the
// second bound keeps a walk inside the list when a handler unregisters a link.
void TCustomComPort::NotifyLinksSignal(TComLinkSignal Which, bool OnOff) {
  // With three links and a handler that unregisters one, FLinks.size() drops to 2 and the walk
  // stops at index 2.
  const std::size_t count = FLinks.size();
  // Which points to a TComLink accessor, so one walk serves every signal. The handler it returns
  // gets the component and OnOff.
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) CallHandler((FLinks[i]->*Which)(), this, OnOff);
}

void TCustomComPort::NotifyLinksEvent(TComLinkEvent Which) {
  const std::size_t count = FLinks.size();
  // This is the same walk for handlers that take only the component.
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) CallHandler((FLinks[i]->*Which)(), this);
}

void TCustomComPort::NotifyLinksTxBuf(const void* Buffer, std::int32_t Count) {
  const std::size_t count = FLinks.size();
  // Every link's OnTxBuf gets the buffer and count just as given.
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) CallHandler(FLinks[i]->OnTxBuf(), this, Buffer, Count);
}

}  // namespace serial
