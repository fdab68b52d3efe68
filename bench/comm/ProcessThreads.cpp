/*
 * Lists this process's threads and their voluntary context-switch counts by reading
 * /proc/self/task. SwitchesOfOthers subtracts two such snapshots over all threads but one, and
 * SleepFor sleeps out its whole span.
 */
#include "bench/comm/ProcessThreads.h"

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

#include "bench/comm/Failure.h"
#include "serial/platform/detail/Deadline.h"

namespace vantiro::bench {

namespace {

// Calls visit with the name of each entry of /proc/self/task.
template <typename Visit>
void ForEachTask(Visit visit) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) FailWithErrno("opendir /proc/self/task");
  while (const dirent* entry = ::readdir(tasks)) {
    // Skips "." and ".."; every other entry is a thread id.
    if (entry->d_name[0] != '.') visit(std::string(entry->d_name));
  }
  ::closedir(tasks);
}

}  // namespace

std::map<long, long> VoluntarySwitches() {
  std::map<long, long> switches;
  ForEachTask([&](const std::string& task) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // rfind at position 0 tests that the line starts with the key; stol then parses the count
      // after the colon, skipping its leading whitespace.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        switches[std::stol(task)] = std::stol(line.substr(line.find(':') + 1));
      }
    }
  });
  return switches;
}

std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  ForEachTask([&](const std::string& task) { ids.insert(static_cast<pid_t>(std::stol(task))); });
  return ids;
}

void SleepFor(std::chrono::duration<double> span) {
  using serial::platform::Deadline;
  // sleep_until may return early on a signal, so it is repeated until the deadline has expired.
  const Deadline until = Deadline::After(std::chrono::duration_cast<Deadline::Clock::duration>(span));
  while (!until.Expired()) std::this_thread::sleep_until(until.When());
}

OtherThreadSwitches SwitchesOfOthers(const std::map<long, long>& before, const std::map<long, long>& after, long self) {
  OtherThreadSwitches result;
  for (const auto& [tid, count] : after) {
    if (tid == self) continue;
    const auto earlier = before.find(tid);
    // A thread missing from `before` started in between, so all its switches count. Example:
    // before {10:5}, after {10:8, 11:2}, self 12 gives 3 + 2 = 5 switches over 2 threads.
    result.switches += count - (earlier == before.end() ? 0 : earlier->second);
    ++result.threads;
  }
  return result;
}

}  // namespace vantiro::bench
