// Line events, signals and errors as sets, to and from the device's mask and status bits.
#include "serial/ComEvents.h"

#include <array>

#include "serial/platform/CommTypes.h"

namespace serial {

namespace {

using namespace platform;

// The mask bit of each event, by ordinal.
constexpr std::array<DWORD, 10> kEventMasks = {EV_RXCHAR, EV_TXEMPTY, EV_RXFLAG, EV_RING, EV_BREAK,
                                               EV_CTS,    EV_DSR,     EV_ERR,    EV_RLSD, EV_RX80FULL};

}  // namespace

DWORD ComEventsToMask(TComEvents Events) {
  DWORD mask = 0;
  for (std::size_t event = 0; event < kEventMasks.size(); ++event) {
    if (Events.Contains(static_cast<TComEvent>(event))) mask |= kEventMasks[event];
  }
  return mask;
}

TComEvents MaskToComEvents(DWORD Mask) {
  TComEvents events;
  for (std::size_t event = 0; event < kEventMasks.size(); ++event) {
    if ((Mask & kEventMasks[event]) != 0) events.Include(static_cast<TComEvent>(event));
  }
  return events;
}

}  // namespace serial
