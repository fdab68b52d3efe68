#pragma once
// Round trips through the platform layer's comm devices, shaped as the serial component makes
// them.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bench/comm/PlatformPort.h"
#include "bench/comm/RoundTrip.h"

namespace vantiro::bench {

// One thread: WriteFile (overlapped, its own event), then WaitCommEvent(EV_RXCHAR) with
// WaitForSingleObject and ReadFile of what is queued, until the 16 bytes are back.
class PlatformOneThread final : public RoundTripVariant {
 public:
  // Opens the port by name (a pty path or a virtual port).
  explicit PlatformOneThread(const std::string& name);
  void RoundTrip(const Bytes& out, Bytes& back) override;

 private:
  // The blocks and the mask outlive the port, which completes what still pends as it closes.
  Overlapped write_;
  Overlapped event_;
  Overlapped read_;
  DWORD eventMask_ = 0;
  PlatformPort port_;
};

// An event thread (the framework's TThread) waits for EV_RXCHAR (WaitCommEvent +
// WaitForMultipleObjects with a stop event) and delivers each arrival to the main thread through
// Synchronize; the main thread's loop sleeps until the wake hook fires, runs CheckSynchronize,
// and the delivered call reads what is queued. The main thread writes. Construct, use and
// destroy it on the main thread; it owns the wake hook while it lives.
class PlatformSynchronized final : public RoundTripVariant {
 public:
  explicit PlatformSynchronized(const std::string& name);
  ~PlatformSynchronized() override;
  void RoundTrip(const Bytes& out, Bytes& back) override;
  void PlaceHelpers(const cpu_set_t& cpus) override;

 private:
  class EventThread;
  // Runs on the main thread, delivered by the event thread.
  void OnRxChar();

  Overlapped write_;
  Overlapped read_;
  PlatformPort port_;
  OwnedHandle stop_;

  // The main loop's wake-up, set by the wake hook.
  std::mutex wakeMutex_;
  std::condition_variable wakeChanged_;
  bool woken_ = false;

  // Only the main thread touches these (in RoundTrip and in the delivered call).
  Bytes* back_ = nullptr;
  std::size_t got_ = 0;

  std::unique_ptr<EventThread> eventThread_;
};

}  // namespace vantiro::bench
