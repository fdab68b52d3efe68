// Round trips on the in-process virtual loop-back plug in instant mode: no kernel device, no far
// end and no wake-up of another CPU, so what remains is the engine's own cost per round trip.

#include <memory>
#include <vector>

#include "bench/comm/Failure.h"
#include "bench/comm/Interleaving.h"
#include "bench/comm/PlatformVariants.h"
#include "bench/comm/Sections.h"
#include "serial/platform/devices/VirtualPorts.h"

namespace vantiro::bench {

void RunVirtualSection(const Options& options) {
  PrintSection("16-byte round trips on virtual:loopback in instant mode, the same one-thread path (" +
               std::to_string(options.virtualTrips) + "): the engine's own cost");
  auto control = serial::platform::VirtualPorts::Control("loopback");
  if (!control) throw Failure("the virtual loop-back port is missing");
  control->SetInstant(true);
  std::vector<Contender> contenders;
  contenders.emplace_back("platform one thread, virtual", std::make_unique<PlatformOneThread>("virtual:loopback"));
  RunAlone(contenders.front(), options.virtualTrips);
  PrintLatencyTable(contenders, kUnpinned);
}

}  // namespace vantiro::bench
