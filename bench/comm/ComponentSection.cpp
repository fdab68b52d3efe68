// The tester's path through the serial component, against the raw references on the same far
// end: WriteStr of 16 bytes, the answer announced by OnRxChar (delivered to the main thread by
// smThreadSync, or run on the event thread with smNone) and taken with ReadStr; the same in one
// thread with WaitForEvent; an idle open component; open + close of a pty through it.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/comm/Affinity.h"
#include "bench/comm/ComponentVariants.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/ProcessThreads.h"
#include "bench/comm/RawVariants.h"
#include "bench/comm/Sections.h"
#include "serial/ComPort.h"
#include "tests/support/EchoFarEnd.h"
#include "tests/support/PtyPair.h"

namespace vantiro::bench {

namespace {

using serial::TComPort;
using Clock = std::chrono::steady_clock;
using serial::testing_support::PtyPair;

// Each value is both an index into the contender vector and the index of that contender's own pty
// on the far end (Make passes it to SlavePath). kContenders counts them, so
// EchoFarEnd(kContenders) opens exactly one pty per variant.
enum { kRawOne, kRawHandOff, kThreadSync, kNoSync, kWaitForEvent, kContenders };

// The names --profile knows the component's own variants by (the raw ones are the latency
// section's).
constexpr const char* kProfileNames[kContenders] = {"", "", "component-sync", "component-none", "component-wait"};

// Builds variant `which` on pty `which` of the far end. The default branch covers kWaitForEvent,
// the only value left below kContenders.
Contender Make(int which, const EchoFarEnd& farEnd) {
  const std::string& path = farEnd.SlavePath(which);
  switch (which) {
    case kRawOne: return Contender("raw one thread", std::make_unique<RawOneThread>(path));
    case kRawHandOff: return Contender("raw event thread -> owner", std::make_unique<RawHandOff>(path));
    case kThreadSync:
      return Contender("component smThreadSync OnRxChar", MakeComponentEvents(path, serial::smThreadSync));
    case kNoSync: return Contender("component smNone OnRxChar", MakeComponentEvents(path, serial::smNone));
    default: return Contender("component WaitForEvent", MakeComponentWaitForEvent(path));
  }
}

// Each row divides a component variant's figures by a raw reference's figures from the same
// placement. For example, a mean of 22 us against 20 us prints 1.10x. A ratio above 1 means the
// component is slower or costs more CPU per round trip.
void PrintRatios(const std::vector<Contender>& c, bool pinned) {
  std::printf("%-40s %9s %9s %9s %10s\n", "ratio", "mean", "median", "p99", "CPU/rt");
  const auto row = [&](int component, int raw, Placement placement, const std::string& label) {
    const LatencyStats& p = c[component].stats[placement];
    const LatencyStats& r = c[raw].stats[placement];
    std::printf("%-40s %8.2fx %8.2fx %8.2fx %9.2fx\n", label.c_str(), p.Mean() / r.Mean(), p.Median() / r.Median(),
                p.P99() / r.P99(), p.CpuPerRoundTrip() / r.CpuPerRoundTrip());
  };
  for (const Placement placement : {kUnpinned, kPinned}) {
    // kPinned follows kUnpinned in the list, so breaking here still prints the unpinned rows when
    // no pinned run took place.
    if (placement == kPinned && !pinned) break;
    const std::string where = placement == kPinned ? ", pinned" : ", unpinned";
    row(kThreadSync, kRawHandOff, placement, "smThreadSync / raw hand-off" + where);
    row(kThreadSync, kRawOne, placement, "smThreadSync / raw one thread" + where);
    row(kNoSync, kRawHandOff, placement, "smNone / raw hand-off" + where);
    row(kWaitForEvent, kRawOne, placement, "WaitForEvent / raw one thread" + where);
  }
}

void RunRoundTrips(const Options& options, Targets& targets) {
  PrintSection("16-byte round trips through the component (WriteStr, OnRxChar or WaitForEvent, ReadStr): " +
               std::to_string(options.rounds) + " interleaved rounds of " + std::to_string(options.block) +
               " per variant");
  EchoFarEnd farEnd(kContenders);
  Require(farEnd);
  std::vector<Contender> c;
  for (int which = 0; which < kContenders; ++which) c.push_back(Make(which, farEnd));

  // The return value tells whether the pinned placement was actually measured. The pinned ratios
  // and targets below depend on it.
  const bool pinned = RunUnpinnedAndPinned(c, farEnd, options.rounds, options.block, options.pin);
  PrintRatios(c, pinned);

  // Both helpers return references into c's stored stats, so they are only valid while c lives.
  const auto& u = [&](int i) -> const LatencyStats& { return c[i].stats[kUnpinned]; };
  const auto& p = [&](int i) -> const LatencyStats& { return c[i].stats[kPinned]; };
  targets.AtMost("component smThreadSync / raw hand-off mean, unpinned", u(kThreadSync).Mean() / u(kRawHandOff).Mean(),
                 1.1, "x");
  targets.AtMost("component smThreadSync: client CPU per round trip, unpinned", u(kThreadSync).CpuPerRoundTrip(), 25.0,
                 " us");
  targets.AtMost("component WaitForEvent / raw one thread mean, unpinned", u(kWaitForEvent).Mean() / u(kRawOne).Mean(),
                 1.2, "x");
  targets.AtMost("component WaitForEvent / raw one thread CPU per round trip, unpinned",
                 u(kWaitForEvent).CpuPerRoundTrip() / u(kRawOne).CpuPerRoundTrip(), 1.15, "x");
  if (pinned) {
    targets.AtMost("component smThreadSync / raw one thread median, pinned",
                   p(kThreadSync).Median() / p(kRawOne).Median(), 1.15, "x");
    targets.AtMost("component WaitForEvent / raw one thread median, pinned",
                   p(kWaitForEvent).Median() / p(kRawOne).Median(), 1.1, "x");
    targets.AtMost("component WaitForEvent / raw one thread CPU per round trip, pinned",
                   p(kWaitForEvent).CpuPerRoundTrip() / p(kRawOne).CpuPerRoundTrip(), 1.15, "x");
  } else {
    // Named as not measured rather than skipped, so the report still shows why these targets are
    // absent.
    targets.NotMeasured("component median targets, pinned", "CPUs 0 and 1 not both usable, or --no-pin");
  }
}

// Leaves one component open and idle, then counts the voluntary context switches of every thread
// except this one. Wake-ups of the event thread show up in that count. The target scales the count
// to 10 s; for example, 3 switches in 30 s gives 1.0.
void RunIdle(const Options& options, Targets& targets) {
  char title[160];
  std::snprintf(title, sizeof title,
                "an open, idle component (Events {evRxChar, evError}, smThreadSync) watched for %g s",
                options.idleSeconds);
  PrintSection(title);
  EchoFarEnd farEnd(1);
  Require(farEnd);
  TComPort port(nullptr);
  port.SetPort(PortName(farEnd.SlavePath(0)));
  port.SetEvents({serial::evRxChar, serial::evError});
  port.Open();
  // Let the event thread settle into its wait before counting.
  SleepFor(std::chrono::milliseconds(200));

  // The main thread is excluded, because its own sleep below adds voluntary switches that say
  // nothing about the component.
  const long self = ::syscall(SYS_gettid);
  const auto before = VoluntarySwitches();
  SleepFor(std::chrono::duration<double>(options.idleSeconds));
  const auto after = VoluntarySwitches();
  // Closed only after the second sample, so the wake-ups of closing are not counted as idle
  // activity.
  port.Close();

  const auto [switches, threads] = SwitchesOfOthers(before, after, self);
  std::printf("voluntary context switches of the process's %d other thread(s): %ld in %g s\n", threads, switches,
              options.idleSeconds);
  targets.AtMost("idle component: voluntary context switches per 10 s",
                 static_cast<double>(switches) * 10.0 / options.idleSeconds, 1.0, "");
}

// Times one Open followed by Close per iteration on the same pty. The pair stays open across all
// iterations, so only the component's own work is measured.
void RunOpenClose(const Options& options, Targets& targets) {
  PrintSection("open + close of a pty through the component, Events {evRxChar, evError} (" +
               std::to_string(options.openClose) + ")");
  const PtyPair pty;
  if (!pty.Valid()) FailWithErrno("posix_openpt");
  TComPort port(nullptr);
  port.SetPort(PortName(pty.SlavePath()));
  port.SetEvents({serial::evRxChar, serial::evError});
  LatencyStats times;
  for (int i = 0; i < options.openClose; ++i) {
    const auto start = Clock::now();
    port.Open();
    port.Close();
    times.Add(Clock::now() - start);
  }
  std::printf("%-36s %9s %9s %9s\n", "", "median us", "p99 us", "mean us");
  std::printf("%-36s %9.1f %9.1f %9.1f\n", "TComPort Open + Close", times.Median(), times.P99(), times.Mean());
  targets.AtMost("open + close of a pty through the component, median", times.Median(), 1000.0, " us");
}

}  // namespace

// The search starts at kThreadSync because the raw entries hold empty names. Returning false lets
// the caller try another section's profile names. The matched position equals the variant's enum
// value, so only that variant is built, on its own pty of a far end still sized for every variant.
bool RunComponentProfile(const Options& options) {
  const auto* name = std::find(std::begin(kProfileNames) + kThreadSync, std::end(kProfileNames), options.profile);
  if (name == std::end(kProfileNames)) return false;
  EchoFarEnd farEnd(kContenders);
  Require(farEnd);
  std::vector<Contender> c;
  c.push_back(Make(static_cast<int>(name - std::begin(kProfileNames)), farEnd));
  // A pinned profile run needs both --pin and usable CPUs 0 and 1; otherwise it falls back to
  // unpinned.
  const Placement placement = options.pin && CanPin() ? kPinned : kUnpinned;
  PrintSection("profile: " + c[0].name);
  RunInterleaved(c, farEnd, placement, options.rounds, options.block);
  PrintLatencyTable(c, placement);
  return true;
}

void RunComponentSection(const Options& options, Targets& targets) {
  try {
    RunRoundTrips(options, targets);
    RunIdle(options, targets);
    RunOpenClose(options, targets);
  } catch (const serial::EComPort& failure) {
    throw Failure("component: " + std::string(failure.what()));
  }
}

}  // namespace vantiro::bench
