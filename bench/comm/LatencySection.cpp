/*
 * Compares platform round-trip paths with raw references through one far end, with a pty per
 * contender. Make builds each contender on its own pty. RunUnpinnedAndPinned interleaves the
 * contenders and prints latency tables, and PrintRatios divides each platform row by its raw
 * reference. The section then checks those ratios, and the client CPU per round trip, against
 * fixed targets. RunProfile instead runs one named contender alone, or hands 'virtual' to
 * RunVirtualSection.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/PlatformVariants.h"
#include "bench/comm/RawVariants.h"
#include "bench/comm/Sections.h"
#include "tests/support/EchoFarEnd.h"

namespace vantiro::bench {

namespace {

// This order fixes three things at once: the index into kProfileNames, the case in Make and the
// position in the contender vector, since the section builds contenders in enum order; kContenders
// also sizes the far end.
enum { kRawOne, kPlatformOne, kRawHandOff, kPlatformSynchronized, kContenders };

// Names accepted by --profile; RunProfile maps a match back to its enum value by position, so this
// list must stay in enum order.
constexpr const char* kProfileNames[kContenders] = {"raw-one", "platform-one", "raw-handoff", "platform-sync"};

// Contender `which`, talking to the far end through pty `pty`.
Contender Make(int which, const EchoFarEnd& farEnd, int pty) {
  const std::string& path = farEnd.SlavePath(pty);
  switch (which) {
    case kRawOne: return Contender("raw one thread", std::make_unique<RawOneThread>(path));
    case kPlatformOne: return Contender("platform one thread", std::make_unique<PlatformOneThread>(path));
    case kRawHandOff: return Contender("raw event thread -> owner", std::make_unique<RawHandOff>(path));
    // Any value past kRawHandOff, kPlatformSynchronized included, builds the Synchronize
    // contender.
    default: return Contender("platform event thread -> Synchronize", std::make_unique<PlatformSynchronized>(path));
  }
}

// Each platform figure against its raw reference, in both placements; the last rows show what a
// hand-off costs by itself, without the platform.
void PrintRatios(const std::vector<Contender>& c, bool pinned) {
  std::printf("%-36s %9s %9s %9s %10s\n", "ratio to raw", "mean", "median", "p99", "CPU/rt");
  // Each cell is platform divided by raw, so 1.00x means equal; for example, means of 12 us and 10
  // us give 1.20x.
  const auto row = [&](int platform, int raw, Placement placement, const char* label) {
    const LatencyStats& p = c[platform].stats[placement];
    const LatencyStats& r = c[raw].stats[placement];
    std::printf("%-36s %8.2fx %8.2fx %8.2fx %9.2fx\n", label, p.Mean() / r.Mean(), p.Median() / r.Median(),
                p.P99() / r.P99(), p.CpuPerRoundTrip() / r.CpuPerRoundTrip());
  };
  row(kPlatformOne, kRawOne, kUnpinned, "one thread, unpinned");
  row(kPlatformSynchronized, kRawHandOff, kUnpinned, "event thread, unpinned");
  if (pinned) {
    row(kPlatformOne, kRawOne, kPinned, "one thread, pinned");
    row(kPlatformSynchronized, kRawHandOff, kPinned, "event thread, pinned");
  }
  // Both sides are raw here, so the ratio shows what handing each echo from an event thread to the
  // owner costs.
  row(kRawHandOff, kRawOne, kUnpinned, "raw hand-off / raw one, unpinned");
  if (pinned) row(kRawHandOff, kRawOne, kPinned, "raw hand-off / raw one, pinned");
}

}  // namespace

void RunLatencySection(const Options& options, Targets& targets) {
  PrintSection("16-byte round trips through a pty to an echoing far end: " + std::to_string(options.rounds) +
               " interleaved rounds of " + std::to_string(options.block) + " per variant");
  EchoFarEnd farEnd(kContenders);
  Require(farEnd);
  std::vector<Contender> c;
  // Contender `which` gets pty `which`, so no two contenders share a pty.
  for (int which = 0; which < kContenders; ++which) c.push_back(Make(which, farEnd, which));

  // When this is false only the unpinned stats hold samples, so every pinned figure below is
  // guarded by it.
  const bool pinned = RunUnpinnedAndPinned(c, farEnd, options.rounds, options.block, options.pin);
  PrintRatios(c, pinned);

  const auto& u = [&](int i) -> const LatencyStats& { return c[i].stats[kUnpinned]; };
  const auto& p = [&](int i) -> const LatencyStats& { return c[i].stats[kPinned]; };
  targets.AtMost("one thread: platform / raw mean, unpinned", u(kPlatformOne).Mean() / u(kRawOne).Mean(), 1.2, "x");
  if (pinned) {
    targets.AtMost("one thread: platform / raw median, pinned", p(kPlatformOne).Median() / p(kRawOne).Median(), 1.1,
                   "x");
  } else {
    // Without a pinned run this target has no data; it is reported as not measured, with the
    // reason.
    targets.NotMeasured("one thread: platform / raw median, pinned", "CPUs 0 and 1 not both usable, or --no-pin");
  }
  targets.AtMost("event thread: Synchronize / raw hand-off mean, unpinned",
                 u(kPlatformSynchronized).Mean() / u(kRawHandOff).Mean(), 1.1, "x");
  if (pinned) {
    targets.AtMost("event thread: Synchronize / raw one thread median, pinned",
                   p(kPlatformSynchronized).Median() / p(kRawOne).Median(), 1.15, "x");
    // An absolute limit, in microseconds of client CPU per round trip, unlike the ratio targets
    // above.
    targets.AtMost("event thread: client CPU per round trip, pinned", p(kPlatformSynchronized).CpuPerRoundTrip(), 25.0,
                   " us");
  }
  targets.AtMost("event thread: client CPU per round trip, unpinned", u(kPlatformSynchronized).CpuPerRoundTrip(), 25.0,
                 " us");
}

bool RunProfile(const Options& options) {
  // Looks options.profile up among the four contender names; comparing std::string with const
  // char* compares the text.
  const auto* name = std::find(std::begin(kProfileNames), std::end(kProfileNames), options.profile);
  if (name == std::end(kProfileNames)) {
    // A name that is neither a contender nor 'virtual' returns false, so Main can try the
    // component profiles next.
    if (options.profile != "virtual") return false;
    RunVirtualSection(options);
    return true;
  }
  EchoFarEnd farEnd(1);
  Require(farEnd);
  std::vector<Contender> c;
  // The position in kProfileNames is the enum value: 'raw-handoff' sits at 2, which is
  // kRawHandOff; it gets the far end's only pty, 0.
  c.push_back(Make(static_cast<int>(name - std::begin(kProfileNames)), farEnd, 0));
  // Only one placement is run: pinned when allowed, otherwise unpinned.
  const Placement placement = options.pin && CanPin() ? kPinned : kUnpinned;
  PrintSection("profile: " + c[0].name);
  // With one contender, the interleaving is just its warm-up followed by `rounds` blocks of that
  // variant.
  RunInterleaved(c, farEnd, placement, options.rounds, options.block);
  PrintLatencyTable(c, placement);
  return true;
}

}  // namespace vantiro::bench
