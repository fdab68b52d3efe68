#pragma once
// This process's threads as the kernel counts them: their ids and their voluntary context
// switches, for the idle figures and for placing threads a library starts on its own.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>

namespace vantiro::bench {

// voluntary_ctxt_switches of every thread of this process, by thread id. Throws Failure.
std::map<long, long> VoluntarySwitches();
// The kernel ids of this process's threads now. Throws Failure.
std::set<pid_t> ThreadIds();
// The voluntary switches between two counts, over the threads other than `self` in `after`.
struct OtherThreadSwitches {
  long switches = 0;
  int threads = 0;
};
OtherThreadSwitches SwitchesOfOthers(const std::map<long, long>& before, const std::map<long, long>& after, long self);
// Sleeps the whole span, whatever signals come.
void SleepFor(std::chrono::duration<double> span);

}  // namespace vantiro::bench
