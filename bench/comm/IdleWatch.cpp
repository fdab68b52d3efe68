#include "bench/comm/IdleWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "bench/comm/Failure.h"
#include "bench/comm/PlatformPort.h"
#include "serial/platform/LastError.h"
#include "serial/platform/detail/Waits.h"

namespace vantiro::bench {

namespace sp = serial::platform;

OtherThreadSwitches WatchIdlePort(const std::string& path, double seconds) {
  const DWORD events = sp::EV_RXCHAR | sp::EV_ERR;
  // The block and the mask outlive the port, which completes a pending wait as it closes.
  Overlapped wait;
  DWORD mask = 0;
  PlatformPort port(path, kReturnQueued, events);
  if (sp::WaitCommEvent(port.Get(), &mask, wait.Get())) throw Failure("idle: an event came without traffic");
  if (sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("WaitCommEvent");

  std::promise<DWORD> waited;
  std::future<DWORD> waitEnded = waited.get_future();
  std::thread waiter([&] { waited.set_value(sp::WaitForSingleObject(wait.Event(), sp::INFINITE)); });
  // Let the waiter settle into its wait before counting.
  SleepFor(std::chrono::milliseconds(200));

  const long self = ::syscall(SYS_gettid);
  const auto before = VoluntarySwitches();
  SleepFor(std::chrono::duration<double>(seconds));
  const auto after = VoluntarySwitches();

  // Setting the mask ends the pending wait, which releases the waiter.
  if (!sp::SetCommMask(port.Get(), events)) FailWithLastError("SetCommMask");
  if (waitEnded.wait_for(kHangGuard) != std::future_status::ready) {
    std::fprintf(stderr, "comm_bench: FAILED: the idle waiter did not end when the mask was set\n");
    std::_Exit(1);  // a thread that cannot be stopped leaves no sound way to unwind
  }
  waiter.join();
  if (waitEnded.get() != sp::WAIT_OBJECT_0) throw Failure("idle: the waiter's wait failed");
  return SwitchesOfOthers(before, after, self);
}

}  // namespace vantiro::bench
