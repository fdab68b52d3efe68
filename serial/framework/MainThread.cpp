/*
 * Records the main thread's id and message queue during static initialisation, and runs work from
 * other threads there. Synchronize sends a call to that queue and waits, carrying any exception
 * back to the caller. A thread-local stack tells the main thread whose Synchronize calls it is
 * running.
 */
#include "serial/framework/MainThread.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "serial/platform/MessageWindows.h"

namespace serial {

namespace {

// Initialised with the library's statics, so on the process's main thread.
struct MainThread {
  std::thread::id id = std::this_thread::get_id();
  platform::MessageQueueRef queue = platform::CurrentMessageQueue();
};

const MainThread mainThread;

// The threads whose Synchronize calls the calling thread is running, innermost last.
thread_local std::vector<std::thread::id> callers;

}  // namespace

std::thread::id MainThreadID() { return mainThread.id; }

bool IsMainThread() { return std::this_thread::get_id() == mainThread.id; }

void Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  std::exception_ptr failure;
  const std::function<void()> call = [&, caller = std::this_thread::get_id()] {
    callers.push_back(caller);
    try {
      method();
    } catch (...) {
      failure = std::current_exception();
    }
    // The caller's id stays pushed only while method runs, so InSynchronizeFrom is true for just
    // that span; the exception is caught first so the pop is always reached.
    callers.pop_back();
  };
  if (!platform::SendThreadCall(mainThread.queue, call)) {
    throw std::runtime_error("Synchronize: the main thread did not run the call");
  }
  if (failure) std::rethrow_exception(failure);
}

bool InSynchronizeFrom(std::thread::id thread) {
  return std::find(callers.begin(), callers.end(), thread) != callers.end();
}

bool CheckSynchronize() {
  if (!IsMainThread()) throw std::logic_error("CheckSynchronize called outside the main thread");
  return platform::ProcessSentMessages() > 0;
}

void SetWakeMainThread(std::function<void()> wake) { platform::SetMessageQueueHook(mainThread.queue, std::move(wake)); }

}  // namespace serial
