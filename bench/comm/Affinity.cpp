/*
 * Records the CPUs the process started with and pins threads to given CPU sets. StartingCpus
 * caches its answer on its first call, so that call must come before any pin narrows the calling
 * thread's mask. CanPin checks the client and far-end CPUs against that cached set.
 */
#include "bench/comm/Affinity.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "bench/comm/Failure.h"

namespace vantiro::bench {

const cpu_set_t& StartingCpus() {
  static const cpu_set_t cpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) FailWithErrno("sched_getaffinity");
    return set;
  }();
  return cpus;
}

cpu_set_t OneCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

bool CanPin() { return CPU_ISSET(kClientCpu, &StartingCpus()) && CPU_ISSET(kFarEndCpu, &StartingCpus()); }

void PinThisThread(const cpu_set_t& cpus) {
  if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) FailWithErrno("sched_setaffinity");
}

void PinThread(std::thread& thread, const cpu_set_t& cpus) {
  const int error = ::pthread_setaffinity_np(thread.native_handle(), sizeof cpus, &cpus);
  // pthread_setaffinity_np returns its error code instead of setting errno, so the message is
  // built from that code.
  if (error != 0) throw Failure(std::string("pthread_setaffinity_np: ") + std::strerror(error));
}

void PinTask(pid_t task, const cpu_set_t& cpus) {
  if (::sched_setaffinity(task, sizeof cpus, &cpus) != 0)
    FailWithErrno("sched_setaffinity(" + std::to_string(task) + ")");
}

}  // namespace vantiro::bench
