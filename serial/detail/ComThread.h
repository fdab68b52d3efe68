#pragma once
// The event thread of an open port: it waits on the device for the port's events and hands each
// wake's events to the port's servicing routines by the port's SyncMethod.

#include "serial/ComTypes.h"
#include "serial/framework/Thread.h"
#include "serial/platform/Types.h"

namespace serial {

class TCustomComPort;

class TComThread final : public TThread {
 public:
  // Sets the device's event mask from the port's Events and starts waiting, at the port's
  // EventThreadPriority. Throws Exception when the stop event cannot be made.
  explicit TComThread(TCustomComPort* AComPort);
  // Stops the thread and returns once it has ended, serving the deliveries it has pending for
  // the calling thread meanwhile. A stop is seen between deliveries.
  ~TComThread() override;

 protected:
  // Waits and delivers until stopped; then clears the event mask and purges both queues.
  // A failure of a delivery ends the body at once, without those closing steps.
  void Execute() override;

 private:
  void RequestStop();
  void DeliverEvents();
  void ForwardEventsToWindow();
  void RunEventHandlers();

  TCustomComPort* FComPort;
  platform::HANDLE FStopEvent = 0;
  TComEvents FEvents;
};

}  // namespace serial
