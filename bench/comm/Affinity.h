#pragma once
// Where threads run. Pinned runs put the far end on CPU 1 and every client thread on CPU 0, so a
// wake-up always crosses to a CPU that was idle; unpinned runs give everything the CPUs the
// process started with.

#include <sched.h>
#include <sys/types.h>

#include <thread>

namespace vantiro::bench {

inline constexpr int kClientCpu = 0;
inline constexpr int kFarEndCpu = 1;

// The CPUs the process may use as it started (before any pinning).
const cpu_set_t& StartingCpus();
cpu_set_t OneCpu(int cpu);
// Whether CPUs 0 and 1 are both usable, so the pinned runs mean what they say.
bool CanPin();

// Each throws Failure when the kernel refuses.
void PinThisThread(const cpu_set_t& cpus);
void PinThread(std::thread& thread, const cpu_set_t& cpus);
// One thread by its kernel id; a process's id names its first thread, which is all of the far end.
void PinTask(pid_t task, const cpu_set_t& cpus);

}  // namespace vantiro::bench
