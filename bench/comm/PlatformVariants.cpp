/*
 * Two round-trip variants over the platform comm layer. PlatformOneThread does everything on the
 * calling thread: it starts an overlapped write, then waits for EV_RXCHAR and reads what is queued
 * until kBytes are back. PlatformSynchronized splits the work. An EventThread waits for EV_RXCHAR
 * and hands each arrival to the main thread through Synchronize. The wake hook set in the
 * constructor signals the condition variable RoundTrip sleeps on. CheckSynchronize then runs
 * OnRxChar, which reads into the buffer RoundTrip registered. Both variants await a pending write
 * last.
 */
#include "bench/comm/PlatformVariants.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "serial/framework/MainThread.h"
#include "serial/framework/Thread.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Events.h"
#include "serial/platform/detail/Waits.h"

namespace vantiro::bench {

namespace sp = serial::platform;

PlatformOneThread::PlatformOneThread(const std::string& name) : port_(name, kReturnQueued, sp::EV_RXCHAR) {}

void PlatformOneThread::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  const HANDLE port = port_.Get();
  DWORD done = 0;
  const BOOL wrote = sp::WriteFile(port, out.data(), kBytes, &done, write_.Get());
  // A zero return with ERROR_IO_PENDING leaves the write in flight; it is collected after the echo
  // is read.
  if (!wrote && sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("WriteFile");
  std::size_t got = 0;
  while (got < kBytes) {
    // WaitCommEvent reports no byte count, so 0 is passed as doneNow; the mask is not inspected
    // because EV_RXCHAR is the only event enabled.
    event_.Finish(port, sp::WaitCommEvent(port, &eventMask_, event_.Get()), 0, deadline, "WaitCommEvent");
    // With kReturnQueued the read returns at once with whatever is queued, possibly fewer bytes
    // than asked, hence the loop.
    const BOOL read = sp::ReadFile(port, back.data() + got, static_cast<DWORD>(kBytes - got), &done, read_.Get());
    got += read_.Finish(port, read, done, deadline, "ReadFile");
  }
  if (!wrote) write_.Await(port, deadline, "WriteFile");
}

class PlatformSynchronized::EventThread final : public serial::TThread {
 public:
  explicit EventThread(PlatformSynchronized& owner) : owner_(owner) { Start(); }
  // Terminate marks the body to stop, and setting stop_ wakes a pending WaitForMultipleObjects so
  // WaitFor cannot block forever.
  ~EventThread() override {
    Terminate();
    sp::SetEvent(owner_.stop_.Get());
    WaitFor();
  }

  // The kernel's id of the running body, for placing it; 0 until it runs.
  pid_t Tid() const { return tid_; }

 private:
  void Execute() override {
    // Stored in an atomic so PlaceHelpers on the main thread can poll it.
    tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
    const HANDLE port = owner_.port_.Get();
    Overlapped wait;
    DWORD mask = 0;
    while (!Terminated()) {
      if (!sp::WaitCommEvent(port, &mask, wait.Get())) {
        // A failed port ends the deliveries; the main loop's hang guard reports it.
        if (sp::GetLastError() != sp::ERROR_IO_PENDING) return;
        const HANDLE handles[2] = {wait.Event(), owner_.stop_.Get()};
        // Any result other than the port's event, whether the stop event or a failure, ends the
        // thread.
        if (sp::WaitForMultipleObjects(2, handles, sp::FALSE, sp::INFINITE) != sp::WAIT_OBJECT_0) {
          // Setting the mask ends the pending wait now, while its block and mask still exist.
          sp::SetCommMask(port, sp::EV_RXCHAR);
          return;
        }
        DWORD ignored = 0;
        if (!sp::GetOverlappedResult(port, wait.Get(), &ignored, sp::FALSE)) return;
      }
      // Each EV_RXCHAR becomes one OnRxChar call on the main thread, which reads whatever is
      // queued by then.
      if (mask & sp::EV_RXCHAR) Synchronize([this] { owner_.OnRxChar(); });
    }
  }

  PlatformSynchronized& owner_;
  std::atomic<pid_t> tid_{0};
};

PlatformSynchronized::PlatformSynchronized(const std::string& name)
    : port_(name, kReturnQueued, sp::EV_RXCHAR), stop_(sp::CreateEventW(nullptr, sp::TRUE, sp::FALSE, nullptr)) {
  if (stop_.Get() == 0) FailWithLastError("CreateEventW");
  // The hook can be called from another thread, so woken_ is set under the mutex before waking
  // RoundTrip's wait_until.
  serial::SetWakeMainThread([this] {
    {
      std::lock_guard lock(wakeMutex_);
      woken_ = true;
    }
    wakeChanged_.notify_one();
  });
  // Started last, after port_ and stop_ exist, because the thread's body uses both.
  eventThread_ = std::make_unique<EventThread>(*this);
}

PlatformSynchronized::~PlatformSynchronized() {
  // Resetting the pointer stops and joins the thread before the hook is cleared.
  eventThread_.reset();
  serial::SetWakeMainThread(nullptr);
}

void PlatformSynchronized::PlaceHelpers(const cpu_set_t& cpus) {
  const Deadline started = Deadline::After(kHangGuard);
  // Tid stays 0 until Execute runs, so this polls for it, bounded by the hang guard.
  while (eventThread_->Tid() == 0) {
    if (started.Expired()) throw Failure("event thread did not start");
    std::this_thread::yield();
  }
  PinTask(eventThread_->Tid(), cpus);
}

void PlatformSynchronized::OnRxChar() {
  // A delivery still queued when the variant is destroyed runs outside any round trip.
  if (back_ == nullptr) return;
  DWORD done = 0;
  const HANDLE port = port_.Get();
  // Reads into RoundTrip's buffer at got_, asking only for what is still missing.
  const BOOL read = sp::ReadFile(port, back_->data() + got_, static_cast<DWORD>(kBytes - got_), &done, read_.Get());
  got_ += read_.Finish(port, read, done, Deadline::After(kHangGuard), "ReadFile");
}

void PlatformSynchronized::RoundTrip(const Bytes& out, Bytes& back) {
  const Deadline deadline = Deadline::After(kHangGuard);
  const HANDLE port = port_.Get();
  // back_ and got_ are set before the write, so a delivery that comes early reads into this round
  // trip's buffer.
  back_ = &back;
  got_ = 0;
  DWORD done = 0;
  const BOOL wrote = sp::WriteFile(port, out.data(), kBytes, &done, write_.Get());
  if (!wrote && sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("WriteFile");
  while (got_ < kBytes) {
    {
      std::unique_lock lock(wakeMutex_);
      // A wake that came before this wait is kept in woken_ and not lost; the predicate also
      // absorbs spurious wake-ups.
      if (!wakeChanged_.wait_until(lock, deadline.When(), [this] { return woken_; })) {
        throw Failure("Synchronize delivery: echo lost (hang guard)");
      }
      woken_ = false;
    }
    // Runs the queued Synchronize calls; this is where OnRxChar advances got_.
    serial::CheckSynchronize();
  }
  // Cleared so a delivery after the round trip returns without reading.
  back_ = nullptr;
  if (!wrote) write_.Await(port, deadline, "WriteFile");
}

}  // namespace vantiro::bench
