// Throughput through the serial component, the three ways a program drives a port (one thread
// with WaitForEvent; OnRxBuf on the event thread with smNone; OnRxBuf on the main loop with
// smThreadSync), alternating with the raw references on the same far end: one thread, and the
// same work split over two threads (a reader thread, the owner writing). Client on one CPU, the
// far end on the other, where the machine has both.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "bench/comm/Affinity.h"
#include "bench/comm/ComponentStreams.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Sections.h"
#include "bench/comm/StreamCheck.h"
#include "serial/ComPort.h"
#include "tests/support/EchoFarEnd.h"

namespace vantiro::bench {

namespace {

// Each path is streamed this many times: the section reports the median and the spread of these
// runs, while the profile prints every run.
constexpr int kRuns = 5;

// This order indexes both name tables, the runs arrays and, in the section, the far end's ptys;
// kPaths is the count, five.
enum { kRawOne, kRawTwo, kComponentOne, kComponentNone, kComponentSync, kPaths };
constexpr const char* kPathNames[kPaths] = {"raw one thread, poll/read/write", "raw two threads, 4 KiB writes",
                                            "component one thread, WaitForEvent", "component smNone, OnRxBuf",
                                            "component smThreadSync, OnRxBuf"};
// A profile option is matched against these names and its position becomes the path, so this table
// must stay in the enum's order.
constexpr const char* kProfileNames[kPaths] = {"raw-stream", "raw-two-stream", "component-one-stream",
                                               "component-stream", "component-sync-stream"};

// One run: its throughput and what the client process spent on it, per MiB.
struct Run {
  double mibPerSecond = 0;
  // User plus system time of the whole client process, including its helper threads; the far end
  // is a separate process, so RUSAGE_SELF does not count it.
  double cpuMsPerMiB = 0;
  double switchesPerMiB = 0;
};

struct Usage {
  double cpuMs;
  long switches;
};

Usage ProcessUsage() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) FailWithErrno("getrusage");
  // For example, 2 s and 500000 µs give 2000 + 500 = 2500 ms.
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

// The two snapshots bracket the whole path call, so CPU time and switches include whatever the
// path does around its timed span, such as opening and closing.
Run Stream(int path, const std::string& slave, const std::vector<std::uint8_t>& pattern) {
  const Usage before = ProcessUsage();
  double mibPerSecond = 0;
  try {
    switch (path) {
      case kRawOne: mibPerSecond = RawStream(slave, pattern); break;
      case kRawTwo: mibPerSecond = RawTwoThreadStream(slave, pattern, kComponentWriteChunk); break;
      case kComponentOne: mibPerSecond = ComponentOneThreadStream(slave, pattern); break;
      case kComponentNone: mibPerSecond = ComponentEventStream(slave, pattern, serial::smNone); break;
      default: mibPerSecond = ComponentEventStream(slave, pattern, serial::smThreadSync); break;
    }
  } catch (const serial::EComPort& failure) {
    // Only component exceptions get the path's name added; a Failure from the checks passes
    // through unchanged.
    throw Failure(std::string(kPathNames[path]) + ": " + failure.what());
  }
  const Usage after = ProcessUsage();
  // This is per MiB of pattern, one direction only: a 64 MiB pattern gives 67108864 / 1048576 =
  // 64, so 320 ms of CPU becomes 5 ms/MiB.
  const double mib = static_cast<double>(pattern.size()) / (1024.0 * 1024.0);
  return {mibPerSecond, (after.cpuMs - before.cpuMs) / mib,
          static_cast<double>(after.switches - before.switches) / mib};
}

double MedianOf(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> values;
  for (const Run& run : runs) values.push_back(run.*field);
  return Median(values);
}

// Client on CPU 0, far end on CPU 1 (threads the client starts inherit its CPU); false when the
// machine or the options do not allow it.
bool PlaceForStreams(const Options& options, EchoFarEnd& farEnd) {
  // When pinning is off or impossible nothing moves, yet callers still call Unplace, which sets
  // both sides to the starting CPUs.
  if (!options.pin || !CanPin()) return false;
  PinThisThread(OneCpu(kClientCpu));
  PinTask(farEnd.Pid(), OneCpu(kFarEndCpu));
  return true;
}

void Unplace(EchoFarEnd& farEnd) {
  PinThisThread(StartingCpus());
  PinTask(farEnd.Pid(), StartingCpus());
}

}  // namespace

// Returns false without starting anything when the profile names none of the paths; otherwise it
// streams that one path through a one-pty far end and prints each run instead of a median.
bool RunComponentStreamProfile(const Options& options) {
  const auto* name = std::find(std::begin(kProfileNames), std::end(kProfileNames), options.profile);
  if (name == std::end(kProfileNames)) return false;
  // For example, "component-stream" is at index 3, which is kComponentNone.
  const int path = static_cast<int>(name - std::begin(kProfileNames));
  // The cast comes before the shift, so the byte count is computed in size_t: 16 MiB becomes 16 <<
  // 20 = 16777216 bytes.
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  EchoFarEnd farEnd(1);
  Require(farEnd);
  const bool pinned = PlaceForStreams(options, farEnd);
  PrintSection(std::string("profile: ") + kPathNames[path] + (pinned ? ", pinned" : ", unpinned"));
  for (int run = 0; run < kRuns; ++run) {
    const Run r = Stream(path, farEnd.SlavePath(0), pattern);
    std::printf("%.1f MiB/s, %.2f ms CPU/MiB, %.0f switches/MiB\n", r.mibPerSecond, r.cpuMsPerMiB, r.switchesPerMiB);
  }
  Unplace(farEnd);
  return true;
}

void RunComponentStreamSection(const Options& options, Targets& targets) {
  const std::vector<std::uint8_t> pattern = Pattern(static_cast<std::size_t>(options.streamMiB) << 20);
  // There is one pty per path, and path p uses SlavePath(p), so no path streams over a line that
  // another has used.
  EchoFarEnd farEnd(kPaths);
  Require(farEnd);
  const bool pinned = PlaceForStreams(options, farEnd);
  PrintSection(std::to_string(options.streamMiB) + " MiB through the component to the echoing far end and back, " +
               "every byte verified, against the raw paths (" + std::to_string(kRuns) +
               " alternating runs each, median; " + (pinned ? "client on CPU 0, far end on CPU 1)" : "unpinned)"));
  std::vector<Run> runs[kPaths];
  // Rounds are outside and paths inside: each round runs all five paths in turn, so slow phases of
  // the machine fall across every path instead of on one.
  for (int run = 0; run < kRuns; ++run) {
    for (int path = 0; path < kPaths; ++path) runs[path].push_back(Stream(path, farEnd.SlavePath(path), pattern));
  }
  Unplace(farEnd);

  std::printf("%-38s %8s %8s %8s %11s %13s\n", "", "MiB/s", "min", "max", "CPU ms/MiB", "switches/MiB");
  for (int path = 0; path < kPaths; ++path) {
    // Only the speed orders the runs; low and high are the slowest and fastest runs, shown as min
    // and max.
    const auto [low, high] = std::minmax_element(runs[path].begin(), runs[path].end(), [](const Run& a, const Run& b) {
      return a.mibPerSecond < b.mibPerSecond;
    });
    std::printf("%-38s %8.1f %8.1f %8.1f %11.2f %13.0f\n", kPathNames[path], MedianOf(runs[path], &Run::mibPerSecond),
                low->mibPerSecond, high->mibPerSecond, MedianOf(runs[path], &Run::cpuMsPerMiB),
                MedianOf(runs[path], &Run::switchesPerMiB));
  }
  const auto speed = [&](int path) { return MedianOf(runs[path], &Run::mibPerSecond); };
  std::printf("%-38s %8.2fx\n", "raw two threads / raw one thread", speed(kRawTwo) / speed(kRawOne));
  const std::string where = pinned ? ", pinned" : ", unpinned";
  // Each target compares a component path with the raw reference that does the same threading; the
  // label carries the placement so pinned and unpinned results stay apart.
  targets.AtLeast("stream: component one thread / raw one thread" + where, speed(kComponentOne) / speed(kRawOne), 0.95,
                  "x");
  targets.AtLeast("stream: component smNone / raw two threads" + where, speed(kComponentNone) / speed(kRawTwo), 0.95,
                  "x");
  targets.AtLeast("stream: component smThreadSync / raw two threads" + where, speed(kComponentSync) / speed(kRawTwo),
                  0.95, "x");
  // This one compares the event-thread path with the one-thread raw loop, as a percentage, so 95.0
  // matches the 0.95 bar above.
  targets.AtLeast("stream: component Write and OnRxBuf (smNone) / raw one thread" + where,
                  100.0 * speed(kComponentNone) / speed(kRawOne), 95.0, "%");
}

}  // namespace vantiro::bench
