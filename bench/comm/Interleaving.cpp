/*
 * Drives round-trip variants against the echoing far end and records their timings. RunInterleaved
 * first places the calling thread, the far end and each variant's helpers. It then calls RunBlock
 * for an uncounted warm-up and for every timed block; RunBlock fills fresh bytes, times one
 * RoundTrip per sample and checks the echo. One serial counter runs through all blocks of a call,
 * so consecutive round trips always carry different bytes. RunUnpinnedAndPinned chains two
 * interleaved runs with a table after each, and RunAlone skips placement entirely.
 */
#include "bench/comm/Interleaving.h"

#include <algorithm>
#include <chrono>

#include "bench/comm/Affinity.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Report.h"

namespace vantiro::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Every round trip carries different bytes, so a late byte of an earlier one shows as wrong.
void Fill(RoundTripVariant::Bytes& bytes, std::uint64_t serial) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // For serial 1 the bytes start 131, 160, 189 (131 plus 29 per index); serial >> 8 only adds
    // anything from serial 256 on.
    bytes[i] = static_cast<std::uint8_t>((serial * 131 + i * 29 + (serial >> 8)) & 0xFF);
  }
}

void RunBlock(Contender& contender, LatencyStats* stats, int count, std::uint64_t& serial) {
  RoundTripVariant::Bytes out{};
  RoundTripVariant::Bytes back{};
  const auto cpuBefore = ProcessCpuTime();
  for (int i = 0; i < count; ++i) {
    Fill(out, serial++);
    // Zeroing first makes any byte this RoundTrip did not write show up as 0 rather than as a
    // leftover.
    back.fill(0);
    const auto start = Clock::now();
    contender.variant->RoundTrip(out, back);
    const auto end = Clock::now();
    if (back != out) throw Failure(contender.name + ": the echo differs from what was sent");
    // A sample is added only after its echo passed the check.
    if (stats != nullptr) stats->Add(end - start);
  }
  // The CPU time covers the whole block and is handed over with its count, so stats can derive a
  // per-round-trip figure.
  if (stats != nullptr) stats->AddCpu(ProcessCpuTime() - cpuBefore, static_cast<std::size_t>(count));
}

void Place(std::vector<Contender>& contenders, EchoFarEnd& farEnd, const cpu_set_t& client, const cpu_set_t& far) {
  PinThisThread(client);
  PinTask(farEnd.Pid(), far);
  for (Contender& contender : contenders) contender.variant->PlaceHelpers(client);
}

}  // namespace

void RunInterleaved(std::vector<Contender>& contenders, EchoFarEnd& farEnd, Placement placement, int rounds,
                    int block) {
  if (placement == kPinned) {
    Place(contenders, farEnd, OneCpu(kClientCpu), OneCpu(kFarEndCpu));
  } else {
    Place(contenders, farEnd, StartingCpus(), StartingCpus());
  }
  std::uint64_t serial = 0;
  for (Contender& contender : contenders) {
    contender.stats[placement].Reserve(static_cast<std::size_t>(rounds) * static_cast<std::size_t>(block));
    // Warm-up of at most 500 round trips per variant, timed into no stats; it still advances
    // serial and checks every echo.
    RunBlock(contender, nullptr, std::min(block, 500), serial);
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      // Rotates the starting variant: with three contenders, round 0 runs 0,1,2, round 1 runs
      // 1,2,0 and round 2 runs 2,0,1, so no variant is always first.
      Contender& contender = contenders[(i + static_cast<std::size_t>(round)) % contenders.size()];
      RunBlock(contender, &contender.stats[placement], block, serial);
    }
  }
  // Both sides go back to the starting CPUs, so whatever runs next starts unpinned.
  Place(contenders, farEnd, StartingCpus(), StartingCpus());
}

void RunAlone(Contender& contender, int roundTrips) {
  std::uint64_t serial = 0;
  // Up to 1000 uncounted round trips, then all roundTrips recorded into the unpinned stats.
  RunBlock(contender, nullptr, std::min(roundTrips, 1000), serial);
  contender.stats[kUnpinned].Reserve(static_cast<std::size_t>(roundTrips));
  RunBlock(contender, &contender.stats[kUnpinned], roundTrips, serial);
}

bool RunUnpinnedAndPinned(std::vector<Contender>& contenders, EchoFarEnd& farEnd, int rounds, int block, bool pin) {
  RunInterleaved(contenders, farEnd, kUnpinned, rounds, block);
  PrintLatencyTable(contenders, kUnpinned);
  // The pinned run is skipped when pin is false or CanPin fails; the return value tells callers
  // whether the kPinned stats hold samples.
  const bool pinned = pin && CanPin();
  if (pinned) {
    RunInterleaved(contenders, farEnd, kPinned, rounds, block);
    PrintLatencyTable(contenders, kPinned);
  }
  return pinned;
}

}  // namespace vantiro::bench
