#include <cstdio>
#include <memory>

#include "bench/comm/Affinity.h"
#include "bench/comm/EchoFarEnd.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/RawVariants.h"
#include "bench/comm/Sections.h"

namespace vantiro::bench {

namespace {

enum { kRawOne, kRawHandOff };

}  // namespace

void RunLatencySection(const Options& options, Targets& targets) {
  (void)targets;
  PrintSection("16-byte round trips through a pty to an echoing far end: " + std::to_string(options.rounds) +
               " interleaved rounds of " + std::to_string(options.block) + " per variant");
  EchoFarEnd farEnd(2);
  std::vector<Contender> contenders;
  contenders.emplace_back("raw one thread", std::make_unique<RawOneThread>(farEnd.SlavePath(0)));
  contenders.emplace_back("raw event thread -> owner", std::make_unique<RawHandOff>(farEnd.SlavePath(1)));

  RunInterleaved(contenders, farEnd, kUnpinned, options.rounds, options.block);
  PrintLatencyTable(contenders, kUnpinned);
  if (options.pin && CanPin()) {
    RunInterleaved(contenders, farEnd, kPinned, options.rounds, options.block);
    PrintLatencyTable(contenders, kPinned);
  }
}

}  // namespace vantiro::bench
