#include "serial/CustomComPort.h"

#include <algorithm>

namespace serial {

namespace {

// Calls a copy of the handler, so that a handler which replaces its own event property is not
// destroyed while it runs.
template <typename Handler, typename... Args>
void Fire(const Handler& handler, Args... args) {
  if (!handler) return;
  const Handler call = handler;
  call(args...);
}

}  // namespace

void TCustomComPort::FireAfterClose() { Fire(FOnAfterClose, this); }
void TCustomComPort::FireAfterOpen() { Fire(FOnAfterOpen, this); }
void TCustomComPort::FireBeforeClose() { Fire(FOnBeforeClose, this); }
void TCustomComPort::FireBeforeOpen() { Fire(FOnBeforeOpen, this); }
void TCustomComPort::FireRxChar(std::int32_t Count) { Fire(FOnRxChar, this, Count); }
void TCustomComPort::FireRxBuf(const void* Buffer, std::int32_t Count) { Fire(FOnRxBuf, this, Buffer, Count); }
void TCustomComPort::FireTxEmpty() { Fire(FOnTxEmpty, this); }
void TCustomComPort::FireBreak() { Fire(FOnBreak, this); }
void TCustomComPort::FireRing() { Fire(FOnRing, this); }
void TCustomComPort::FireRxFlag() { Fire(FOnRxFlag, this); }
void TCustomComPort::FireCTSChange(bool OnOff) { Fire(FOnCTSChange, this, OnOff); }
void TCustomComPort::FireDSRChange(bool OnOff) { Fire(FOnDSRChange, this, OnOff); }
void TCustomComPort::FireError(TComErrors Errors) { Fire(FOnError, this, Errors); }
void TCustomComPort::FireRLSDChange(bool OnOff) { Fire(FOnRLSDChange, this, OnOff); }
void TCustomComPort::FireRx80Full() { Fire(FOnRx80Full, this); }

bool TCustomComPort::LinksWantRxBuf() const {
  return std::any_of(FLinks.begin(), FLinks.end(), [](const TComLink* link) { return bool(link->OnRxBuf()); });
}

void TCustomComPort::RegisterLink(TComLink* AComLink) {
  if (AComLink == nullptr || std::find(FLinks.begin(), FLinks.end(), AComLink) != FLinks.end()) {
    RaiseComError(ComErrorCode(CE_RegFailed), 0);
  } else {
    FLinks.push_back(AComLink);
  }
  FHasLink = LinksWantRxBuf();
}

void TCustomComPort::UnRegisterLink(TComLink* AComLink) {
  const auto found = std::find(FLinks.begin(), FLinks.end(), AComLink);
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
  const std::size_t count = FLinks.size();
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) Fire((FLinks[i]->*Which)(), this, OnOff);
}

void TCustomComPort::NotifyLinksEvent(TComLinkEvent Which) {
  const std::size_t count = FLinks.size();
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) Fire((FLinks[i]->*Which)(), this);
}

void TCustomComPort::NotifyLinksTxBuf(const void* Buffer, std::int32_t Count) {
  const std::size_t count = FLinks.size();
  for (std::size_t i = 0; i < count && i < FLinks.size(); ++i) Fire(FLinks[i]->OnTxBuf(), this, Buffer, Count);
}

}  // namespace serial
