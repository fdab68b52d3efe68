#include "serial/framework/MainThread.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "serial/platform/MessageWindows.h"

namespace serial {

namespace {

// Initialised with the library's statics, so on the process's main thread.
struct MainThread {
  std::thread::id id = std::this_thread::get_id();
  platform::MessageQueueRef queue = platform::CurrentMessageQueue();
};

const MainThread mainThread;

}  // namespace

std::thread::id MainThreadID() { return mainThread.id; }

bool IsMainThread() { return std::this_thread::get_id() == mainThread.id; }

void Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  std::exception_ptr failure;
  const std::function<void()> call = [&] {
    try {
      method();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (!platform::SendThreadCall(mainThread.queue, call)) {
    throw std::runtime_error("Synchronize: the main thread has ended");
  }
  if (failure) std::rethrow_exception(failure);
}

bool CheckSynchronize() {
  if (!IsMainThread()) throw std::logic_error("CheckSynchronize called outside the main thread");
  return platform::ProcessSentMessages() > 0;
}

void SetWakeMainThread(std::function<void()> wake) {
  platform::SetMessageQueueHook(mainThread.queue, std::move(wake));
}

}  // namespace serial
