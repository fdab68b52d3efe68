/*
 * Runs a TThread's Execute on a std::thread, and lets other threads wait for it, read its outcome
 * and change its Linux scheduling. Run records the kernel thread id under the mutex and applies
 * any priority chosen before the start. It catches whatever Execute throws, then under the same
 * mutex publishes the exception and the finished flag and takes the list of waiting message
 * queues, waking each one after the lock is released. WaitFor checks finished_ and adds its queue
 * under that mutex, so a waiter either sees the thread finished or is woken.
 */
#include "serial/framework/Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "serial/framework/MainThread.h"

namespace serial {

namespace {

// The nice value the levels are relative to: the main thread's when the library started.
const int baseNice = getpriority(PRIO_PROCESS, 0);

// The offsets are added to baseNice, and a larger nice value gets less CPU. tpNormal falls to the
// default of 0, and tpTimeCritical gets -10 for when SCHED_FIFO is refused.
int NiceOffset(TThreadPriority priority) {
  switch (priority) {
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpHigher: return -5;
    case tpHighest:
    case tpTimeCritical: return -10;
    default: return 0;
  }
}

bool SetPolicy(int tid, int policy, int realTimePriority) {
  sched_param param{};
  param.sched_priority = realTimePriority;
  return sched_setscheduler(tid, policy, &param) == 0;
}

// A nice value below the current one needs privileges or a raised RLIMIT_NICE; when it is
// refused, take the nearest one toward the current value that is allowed.
void SetNiceNearest(int tid, int wanted) {
  wanted = std::clamp(wanted, -20, 19);
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  // getpriority can return -1 as a real nice value, so only errno tells a failure apart.
  if (current == -1 && errno != 0) return;
  const int step = wanted < current ? 1 : -1;
  // Tries values from wanted toward current one step at a time and stops at the first one
  // accepted. For example, with current 0 and wanted -10 it tries -10, -9 … -1, and if all are
  // refused it leaves 0.
  for (int nice = wanted; nice != current; nice += step) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
  }
}

void ApplyPriority(int tid, TThreadPriority priority) {
  if (priority == tpIdle) {
    SetPolicy(tid, SCHED_IDLE, 0);
    return;
  }
  // When SCHED_FIFO is refused, the thread falls through to the nice-value path.
  if (priority == tpTimeCritical && SetPolicy(tid, SCHED_FIFO, sched_get_priority_min(SCHED_FIFO))) return;
  // A thread left in SCHED_IDLE or SCHED_FIFO by an earlier setting is moved back to SCHED_OTHER
  // first; if that is refused, the scheduling stays as it was.
  if (sched_getscheduler(tid) != SCHED_OTHER && !SetPolicy(tid, SCHED_OTHER, 0)) return;
  SetNiceNearest(tid, baseNice + NiceOffset(priority));
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  if (!thread_.joinable()) return;
  Terminate();
  WaitFor();
  thread_.join();
}

void TThread::Start() {
  if (started_.exchange(true)) throw std::logic_error("TThread::Start called twice");
  // Run takes the lock first, so the body sees thread_ assigned.
  std::lock_guard lock(mutex_);
  thread_ = std::thread(&TThread::Run, this);
}

void TThread::Terminate() { terminated_.store(true); }

bool TThread::Terminated() const { return terminated_.load(); }

bool TThread::Finished() const { return finished_.load(std::memory_order_acquire); }

bool TThread::WaitFor(platform::DWORD timeout) {
  if (!started_.load()) throw std::logic_error("TThread::WaitFor on a thread that was not started");
  const platform::MessageQueueRef queue = platform::CurrentMessageQueue();
  {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == thread_.get_id())
      throw std::logic_error("TThread::WaitFor called by the thread itself");
    if (InSynchronizeFrom(thread_.get_id()) && !finished_.load()) {
      throw std::logic_error("TThread::WaitFor inside a Synchronize call of the thread waited for");
    }
    if (finished_.load()) return true;
    waiters_.push_back(queue);
  }
  // Leaves the waiters however the wait ends (a served message may throw). One entry only: the
  // same thread may wait here again from a message served meanwhile.
  struct Registration {
    TThread& thread;
    const platform::MessageQueueRef& queue;
    ~Registration() {
      std::lock_guard lock(thread.mutex_);
      auto& waiters = thread.waiters_;
      if (const auto mine = std::find(waiters.begin(), waiters.end(), queue); mine != waiters.end())
        waiters.erase(mine);
    }
  } registration{*this, queue};
  return platform::WaitServingMessages([this] { return Finished(); }, timeout) == platform::WAIT_OBJECT_0;
}

TThreadPriority TThread::Priority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void TThread::SetPriority(TThreadPriority priority) {
  std::lock_guard lock(mutex_);
  priority_ = priority;
  priorityChosen_ = true;
  if (tid_ != 0) ApplyPriority(tid_, priority);
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatalException_;
}

std::thread::id TThread::ThreadID() const {
  std::lock_guard lock(mutex_);
  return thread_.get_id();
}

void TThread::Synchronize(const std::function<void()>& method) { serial::Synchronize(method); }

void TThread::Run() {
  {
    std::lock_guard lock(mutex_);
    tid_ = gettid();
    if (priorityChosen_) ApplyPriority(tid_, priority_);
  }
  std::exception_ptr failure;
  try {
    Execute();
  } catch (...) {
    failure = std::current_exception();
  }
  std::vector<platform::MessageQueueRef> waiters;
  {
    std::lock_guard lock(mutex_);
    // Resetting tid_ to 0 stops a later SetPriority from acting on a kernel id that no longer
    // belongs to this thread.
    tid_ = 0;
    fatalException_ = failure;
    finished_.store(true, std::memory_order_release);
    waiters.swap(waiters_);
  }
  for (const auto& waiter : waiters) platform::WakeMessageQueue(waiter);
}

}  // namespace serial
