// An idle pty port (IdleWatch.h) watched for the run's idle time.

#include <cstdio>

#include "bench/comm/Failure.h"
#include "bench/comm/IdleWatch.h"
#include "bench/comm/Sections.h"
#include "tests/support/EchoFarEnd.h"

namespace vantiro::bench {

void RunIdleSection(const Options& options, Targets& targets) {
  // Holds the formatted title; snprintf cuts anything past 199 characters.
  char title[200];
  std::snprintf(title, sizeof title,
                "an open, idle port (EV_RXCHAR | EV_ERR, WaitCommEvent pending, a thread in "
                "WaitForSingleObject(INFINITE)) watched for %g s",
                options.idleSeconds);
  PrintSection(title);
  // A single pty is enough: nothing is sent, and the port only has to stay open and idle.
  EchoFarEnd farEnd(1);
  Require(farEnd);
  const auto [switches, threads] = WatchIdlePort(farEnd.SlavePath(0), options.idleSeconds);
  std::printf("voluntary context switches of the process's %d other thread(s): %ld in %g s\n", threads, switches,
              options.idleSeconds);
  // Scaled to a per-10-second rate so the same limit of 1 fits any --idle-seconds; for example, 3
  // switches in 30 s gives 1.0.
  targets.AtMost("idle port: voluntary context switches per 10 s",
                 static_cast<double>(switches) * 10.0 / options.idleSeconds, 1.0, "");
}

}  // namespace vantiro::bench
