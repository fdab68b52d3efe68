// Round trips on the in-process virtual loop-back plug in instant mode: no kernel device, no far
// end and no wake-up of another CPU, so what remains is the engine's own cost per round trip, and
// the component's on top of it.

#include <memory>
#include <vector>

#include "bench/comm/ComponentVariants.h"
#include "bench/comm/Failure.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/PlatformVariants.h"
#include "bench/comm/Sections.h"
#include "serial/platform/devices/VirtualPorts.h"

namespace vantiro::bench {

void RunVirtualSection(const Options& options) {
  PrintSection("16-byte round trips on virtual:loopback in instant mode, the one-thread paths (" +
               std::to_string(options.virtualTrips) + " each): the engine's and the component's own cost");
  auto control = serial::platform::VirtualPorts::Control("loopback");
  if (!control) throw Failure("the virtual loop-back port is missing");
  control->SetInstant(true);
  std::vector<Contender> contenders;
  // One after the other: each opens the port, which has one opener at a time.
  contenders.emplace_back("platform one thread, virtual", std::make_unique<PlatformOneThread>("virtual:loopback"));
  RunAlone(contenders.back(), options.virtualTrips);
  contenders.back().variant.reset();
  try {
    contenders.emplace_back("component WaitForEvent, virtual", MakeComponentWaitForEvent("virtual:loopback"));
    RunAlone(contenders.back(), options.virtualTrips);
    contenders.back().variant.reset();
  } catch (const serial::EComPort& failure) {
    throw Failure("virtual: " + std::string(failure.what()));
  }
  PrintLatencyTable(contenders, kUnpinned);
}

}  // namespace vantiro::bench
