#pragma once
// Event handler types of the component, the conversion between line events and the device's
// event mask, and the listener object that other components register with a port.

#include <cstdint>
#include <functional>
#include <utility>

#include "serial/ComTypes.h"
#include "serial/framework/Object.h"
#include "serial/platform/Types.h"

namespace serial {

// Count: the number of received characters waiting.
using TRxCharEvent = std::function<void(TObject* Sender, std::int32_t Count)>;
// Buffer holds Count received (or transmitted) bytes, valid only during the call.
using TRxBufEvent = std::function<void(TObject* Sender, const void* Buffer, std::int32_t Count)>;
using TComErrorEvent = std::function<void(TObject* Sender, TComErrors Errors)>;
// OnOff: the new state of the signal.
using TComSignalEvent = std::function<void(TObject* Sender, bool OnOff)>;

// The device event mask (EV_*) of a set of events.
platform::DWORD ComEventsToMask(TComEvents Events);
// The events named by a device event mask; bits that name no event are ignored.
TComEvents MaskToComEvents(platform::DWORD Mask);

// A listener: a port calls each handler that is assigned, with the port as Sender. The port
// neither owns nor frees its registered links.
class TComLink : public TObject {
 public:
  // The port opened (true) or closed (false).
  const TComSignalEvent& OnConn() const { return FOnConn; }
  void SetOnConn(TComSignalEvent Value) { FOnConn = std::move(Value); }
  // Received bytes were read for the links.
  const TRxBufEvent& OnRxBuf() const { return FOnRxBuf; }
  void SetOnRxBuf(TRxBufEvent Value) { FOnRxBuf = std::move(Value); }
  // A write completed.
  const TRxBufEvent& OnTxBuf() const { return FOnTxBuf; }
  void SetOnTxBuf(TRxBufEvent Value) { FOnTxBuf = std::move(Value); }
  // The output queue became empty.
  const TNotifyEvent& OnTxEmpty() const { return FOnTxEmpty; }
  void SetOnTxEmpty(TNotifyEvent Value) { FOnTxEmpty = std::move(Value); }
  // The event character was received.
  const TNotifyEvent& OnRxFlag() const { return FOnRxFlag; }
  void SetOnRxFlag(TNotifyEvent Value) { FOnRxFlag = std::move(Value); }
  // The state of CTS, DSR, RLSD as reported.
  const TComSignalEvent& OnCTSChange() const { return FOnCTSChange; }
  void SetOnCTSChange(TComSignalEvent Value) { FOnCTSChange = std::move(Value); }
  const TComSignalEvent& OnDSRChange() const { return FOnDSRChange; }
  void SetOnDSRChange(TComSignalEvent Value) { FOnDSRChange = std::move(Value); }
  const TComSignalEvent& OnRLSDChange() const { return FOnRLSDChange; }
  void SetOnRLSDChange(TComSignalEvent Value) { FOnRLSDChange = std::move(Value); }
  // A ring was detected.
  const TNotifyEvent& OnRing() const { return FOnRing; }
  void SetOnRing(TNotifyEvent Value) { FOnRing = std::move(Value); }
  // Transmission started (true) or the output queue ran empty (false).
  const TComSignalEvent& OnTx() const { return FOnTx; }
  void SetOnTx(TComSignalEvent Value) { FOnTx = std::move(Value); }
  // Characters arrived (true) or a read emptied the input queue (false).
  const TComSignalEvent& OnRx() const { return FOnRx; }
  void SetOnRx(TComSignalEvent Value) { FOnRx = std::move(Value); }

 private:
  TComSignalEvent FOnConn;
  TRxBufEvent FOnRxBuf;
  TRxBufEvent FOnTxBuf;
  TNotifyEvent FOnTxEmpty;
  TNotifyEvent FOnRxFlag;
  TComSignalEvent FOnCTSChange;
  TComSignalEvent FOnDSRChange;
  TComSignalEvent FOnRLSDChange;
  TNotifyEvent FOnRing;
  TComSignalEvent FOnTx;
  TComSignalEvent FOnRx;
};

// Names one signal handler or one plain handler of every link, for the port's notifications.
using TComLinkSignal = const TComSignalEvent& (TComLink::*)() const;
using TComLinkEvent = const TNotifyEvent& (TComLink::*)() const;

}  // namespace serial
