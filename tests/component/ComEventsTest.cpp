/*
 * Checks that a set of TComEvents and the device event mask convert both ways, bit for bit.
 */
#include "serial/ComEvents.h"

#include <gtest/gtest.h>

#include "serial/platform/CommTypes.h"

namespace serial {
namespace {

TEST(ComEvents, EventsAndDeviceMasksConvertBitForBit) {
  EXPECT_EQ(ComEventsToMask({evRxChar, evError}), 0x0081u);
  EXPECT_EQ(MaskToComEvents(0x0081), (TComEvents{evRxChar, evError}));
  // Bits that stand for no event, here 0x0200, 0x0800 and the whole high half, convert to an empty
  // set.
  EXPECT_EQ(MaskToComEvents(0x0200 | 0x0800 | 0xFFFF0000u), TComEvents{});
  const TComEvents all = TComEvents::FromBits(0x03FF);
  EXPECT_EQ(ComEventsToMask(all), platform::EV_ALL);
  EXPECT_EQ(MaskToComEvents(platform::EV_ALL), all);
  EXPECT_EQ(ComEventsToMask({evTxEmpty, evRxFlag, evRing, evRx80Full}), 0x0506u);
  EXPECT_EQ(ComEventsToMask({evBreak, evCTS, evDSR, evRLSD}), 0x0078u);
  EXPECT_EQ(ComEventsToMask({}), 0u);
}

}  // namespace
}  // namespace serial
