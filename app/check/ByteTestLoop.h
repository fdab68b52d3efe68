#pragma once
// Byte tests on many ports driven from one thread: each turn steps every run as far as it goes,
// then one wait covers the pending transfers of them all and the stop event, so a wake-up
// serves every port whose echo has come meanwhile.

#include <cstddef>
#include <functional>
#include <span>

#include "app/check/ByteTest.h"
#include "serial/platform/Types.h"

namespace app::check {

// The most runs one loop drives: each waits for two transfers, and a wait takes at most
// MAXIMUM_WAIT_OBJECTS objects, one of them the stop event.
constexpr std::size_t kMaxLoopRuns = (serial::platform::MAXIMUM_WAIT_OBJECTS - 1) / 2;

// Steps `runs` (at most kMaxLoopRuns) on the calling thread until each is done, and calls
// `done` with a run's index as soon as it is (the run may be finished there; the loop does not
// touch it again). `stop` (an event handle, 0 for none) interrupts every run that still hears it.
void RunByteTests(std::span<ByteTestRun* const> runs, serial::platform::HANDLE stop,
                  const std::function<void(std::size_t)>& done);

}  // namespace app::check
