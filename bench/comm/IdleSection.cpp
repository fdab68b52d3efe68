// An open, idle port as a component leaves it: events EV_RXCHAR and EV_ERR, an overlapped
// WaitCommEvent pending and a thread waiting for it without a time limit. Every voluntary
// context switch of the process's other threads over the watch is a wake-up the port caused.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "bench/comm/EchoFarEnd.h"
#include "bench/comm/Failure.h"
#include "bench/comm/PlatformPort.h"
#include "bench/comm/ProcessThreads.h"
#include "bench/comm/Sections.h"
#include "serial/platform/LastError.h"
#include "serial/platform/Waits.h"

namespace vantiro::bench {

namespace sp = serial::platform;

void RunIdleSection(const Options& options, Targets& targets) {
  char title[200];
  std::snprintf(title, sizeof title,
                "an open, idle port (EV_RXCHAR | EV_ERR, WaitCommEvent pending, a thread in "
                "WaitForSingleObject(INFINITE)) watched for %g s",
                options.idleSeconds);
  PrintSection(title);
  EchoFarEnd farEnd(1);
  const DWORD events = sp::EV_RXCHAR | sp::EV_ERR;
  // The block and the mask outlive the port, which completes a pending wait as it closes.
  Overlapped wait;
  DWORD mask = 0;
  PlatformPort port(farEnd.SlavePath(0), kReturnQueued, events);
  if (sp::WaitCommEvent(port.Get(), &mask, wait.Get())) throw Failure("idle: an event came without traffic");
  if (sp::GetLastError() != sp::ERROR_IO_PENDING) FailWithLastError("WaitCommEvent");

  std::promise<DWORD> waited;
  std::future<DWORD> waitEnded = waited.get_future();
  std::thread waiter([&] { waited.set_value(sp::WaitForSingleObject(wait.Event(), sp::INFINITE)); });
  // Let the waiter settle into its wait before counting.
  SleepFor(std::chrono::milliseconds(200));

  const long self = ::syscall(SYS_gettid);
  const auto before = VoluntarySwitches();
  SleepFor(std::chrono::duration<double>(options.idleSeconds));
  const auto after = VoluntarySwitches();

  // Setting the mask ends the pending wait, which releases the waiter.
  if (!sp::SetCommMask(port.Get(), events)) FailWithLastError("SetCommMask");
  if (waitEnded.wait_for(kHangGuard) != std::future_status::ready) {
    std::fprintf(stderr, "comm_bench: FAILED: the idle waiter did not end when the mask was set\n");
    std::_Exit(1);  // a thread that cannot be stopped leaves no sound way to unwind
  }
  waiter.join();
  if (waitEnded.get() != sp::WAIT_OBJECT_0) throw Failure("idle: the waiter's wait failed");

  const auto [switches, threads] = SwitchesOfOthers(before, after, self);
  const double per10s = static_cast<double>(switches) * 10.0 / options.idleSeconds;
  std::printf("voluntary context switches of the process's %d other thread(s): %ld in %g s\n", threads, switches,
              options.idleSeconds);
  targets.AtMost("idle port: voluntary context switches per 10 s", per10s, 1.0, "");
}

}  // namespace vantiro::bench
