#pragma once
// A thread object: the body is the overridden Execute, run on a thread of its own.
//
// Starting: the thread starts in Start(), never in the constructor, so that Execute cannot run
// before the derived object is complete. Either the creator calls Start() after construction, or
// a final class calls it as the last statement of its own constructor.
//
// Stopping: Execute is a member of the derived class, so the derived class must end the body in
// its own destructor (make Execute return, e.g. Terminate() plus whatever wakes the body, then
// WaitFor()). TThread's destructor runs after the derived members are gone; it marks the thread
// terminated and waits for the body, which is only sound when the body has already returned or
// touches nothing of the derived class. It must not run on the thread itself, nor inside one of
// the thread's Synchronize calls (the thread waits for that call, so it could never end).
//
// Waiting (WaitFor, destruction) keeps serving what other threads hand the waiting thread: on
// the main thread Synchronize calls and sent messages, elsewhere the messages sent to its own
// windows. So stopping a thread that is in the middle of a delivery cannot deadlock.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/platform/MessageWindows.h"
#include "serial/platform/Types.h"

namespace serial {

// Scheduling of a thread on Linux: tpIdle runs only when nothing else wants the CPU (SCHED_IDLE);
// tpLowest to tpHighest are nice values 10, 5, 0, -5, -10 relative to the main thread's when the
// library started; tpTimeCritical is the lowest real-time priority (SCHED_FIFO 1).
enum TThreadPriority : std::uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  // Starts the body. Throws std::logic_error when called a second time.
  void Start();

  // Asks the body to end: it sets the flag that Execute reads with Terminated().
  void Terminate();
  bool Terminated() const;

  // True once Execute has returned (or thrown).
  bool Finished() const;

  // Waits until Execute has returned, serving the waiting thread's queue meanwhile; false when
  // `timeout` milliseconds passed first. Throws std::logic_error when the thread was not started,
  // and, as the wait could never end, when called by the thread itself or from inside one of its
  // Synchronize calls.
  bool WaitFor(platform::DWORD timeout = platform::INFINITE);

  // The priority last set; it is applied when the thread starts and at once while it runs.
  // A priority that needs privileges the process lacks falls back quietly to the nearest one
  // allowed, or leaves the scheduling as it was.
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority priority);

  // The exception that escaped Execute, or null. It ends the body, never the process.
  std::exception_ptr FatalException() const;

  // The id of the running thread; the default id before Start().
  std::thread::id ThreadID() const;

 protected:
  TThread();

  virtual void Execute() = 0;

  // Runs `method` on the main thread and waits for it (see serial::Synchronize).
  static void Synchronize(const std::function<void()>& method);

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};

  mutable std::mutex mutex_;
  std::exception_ptr fatalException_;
  TThreadPriority priority_ = tpNormal;
  bool priorityChosen_ = false;
  int tid_ = 0;  // the kernel's id of the running thread, 0 when not running
  std::vector<platform::MessageQueueRef> waiters_;
};

}  // namespace serial
