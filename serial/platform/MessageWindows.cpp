#include "serial/platform/MessageWindows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/WakeCounter.h"

namespace serial::platform {

namespace {

struct Window {
  HWND handle = 0;
  WindowProc procedure;
  MessageQueueRef owner;
  bool destroyed = false;  // guarded by the owner queue's mutex
};

// One message or call on its way from a sender to the owner of a queue. Shared by both sides, so
// an early reply can release the sender while the procedure still runs.
struct Sent {
  std::shared_ptr<Window> window;  // null for a thread call
  const std::function<void()>* call = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  MessageQueueRef sender;
  LRESULT result = 0;
  DWORD error = ERROR_SUCCESS;
  bool replied = false;  // touched only by whoever holds the message: the queue, then its server
  std::atomic<bool> done{false};
};

}  // namespace

class MessageQueue {
 public:
  std::mutex mutex;
  WakeCounter wake;  // moves on with every queued message and every wake
  std::deque<std::shared_ptr<Sent>> inbound;
  bool alive = true;
  std::vector<HWND> windows;  // touched only by the owning thread

  std::shared_mutex hookMutex;
  std::function<void()> hook;
};

namespace {

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  HWND next = 1;
};

WindowTable& Windows() {
  static WindowTable table;
  return table;
}

std::shared_ptr<Window> LookUpWindow(HWND handle) {
  WindowTable& table = Windows();
  std::lock_guard lock(table.mutex);
  const auto found = table.windows.find(handle);
  return found == table.windows.end() ? nullptr : found->second;
}

void Wake(MessageQueue& queue) { queue.wake.Bump(); }

void Complete(Sent& sent, LRESULT result, DWORD error) {
  sent.result = result;
  sent.error = error;
  sent.replied = true;
  sent.done.store(true, std::memory_order_release);
  Wake(*sent.sender);
}

// Takes the window off the table and releases the senders still queued for it. The flag is set
// under the queue's lock, so no sender can queue for the window afterwards.
void Unregister(const std::shared_ptr<Window>& window) {
  {
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    table.windows.erase(window->handle);
  }
  std::vector<std::shared_ptr<Sent>> orphans;
  {
    MessageQueue& owner = *window->owner;
    std::lock_guard lock(owner.mutex);
    window->destroyed = true;
    const auto kept = std::stable_partition(owner.inbound.begin(), owner.inbound.end(),
                                            [&](const auto& sent) { return sent->window != window; });
    std::move(kept, owner.inbound.end(), std::back_inserter(orphans));
    owner.inbound.erase(kept, owner.inbound.end());
  }
  for (const auto& sent : orphans) Complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
}

// Ends a thread's queue when the thread ends: its windows go, and every sender still waiting
// for it is released.
void Shutdown(const MessageQueueRef& queue) {
  {
    std::lock_guard lock(queue->mutex);
    queue->alive = false;
  }
  for (const HWND handle : queue->windows) {
    if (const auto window = LookUpWindow(handle)) Unregister(window);
  }
  queue->windows.clear();
  std::deque<std::shared_ptr<Sent>> orphans;
  {
    std::lock_guard lock(queue->mutex);
    orphans.swap(queue->inbound);
  }
  for (const auto& sent : orphans) Complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
  SetMessageQueueHook(queue, nullptr);
}

struct QueueHolder {
  MessageQueueRef queue;
  QueueHolder() = default;
  QueueHolder(const QueueHolder&) = delete;
  QueueHolder& operator=(const QueueHolder&) = delete;
  ~QueueHolder() {
    if (queue) Shutdown(queue);
  }
};

thread_local QueueHolder currentQueue;

// The sent message whose procedure the calling thread is running; null when that procedure was
// called from the same thread or when no procedure runs.
thread_local Sent* currentSent = nullptr;

class ServingScope {
 public:
  explicit ServingScope(Sent* sent) : saved_(std::exchange(currentSent, sent)) {}
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;
  ~ServingScope() { currentSent = saved_; }

 private:
  Sent* saved_;
};

bool OwnedByCaller(const MessageQueueRef& queue) { return queue.get() == currentQueue.queue.get(); }

bool Enqueue(MessageQueue& owner, const std::shared_ptr<Sent>& sent) {
  {
    std::lock_guard lock(owner.mutex);
    if (!owner.alive || (sent->window && sent->window->destroyed)) return false;
    owner.inbound.push_back(sent);
  }
  owner.wake.Bump();
  std::shared_lock lock(owner.hookMutex);
  if (owner.hook) owner.hook();
  return true;
}

// Queues the message for its owner and waits, serving the caller's own queue, until it is done.
// The owner may be using what the message points to (a call on the caller's stack), so even a
// procedure that throws while this thread serves it must not end the wait early: its exception
// goes on once the message is done.
void Deliver(MessageQueue& owner, const std::shared_ptr<Sent>& sent) {
  sent->sender = CurrentMessageQueue();
  if (!Enqueue(owner, sent)) {
    sent->error = ERROR_INVALID_WINDOW_HANDLE;
    return;
  }
  std::exception_ptr failure;
  for (;;) {
    try {
      WaitServingMessages([&] { return sent->done.load(std::memory_order_acquire); }, INFINITE);
      break;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs one queued message on its owner; returns whether a procedure or call ran. The sender is
// released however the procedure ends.
bool Serve(const std::shared_ptr<Sent>& sent) {
  const bool destroyed = [&] {
    if (!sent->window) return false;
    std::lock_guard lock(sent->window->owner->mutex);
    return sent->window->destroyed;
  }();
  if (destroyed) {
    Complete(*sent, 0, ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  struct Release {
    Sent& sent;
    ~Release() {
      if (!sent.replied) Complete(sent, 0, ERROR_GEN_FAILURE);
    }
  } release{*sent};
  if (sent->call) {
    const ServingScope scope(nullptr);
    (*sent->call)();
    Complete(*sent, TRUE, ERROR_SUCCESS);
  } else {
    const ServingScope scope(sent.get());
    const LRESULT result = sent->window->procedure(sent->window->handle, sent->message, sent->wParam, sent->lParam);
    if (!sent->replied) Complete(*sent, result, ERROR_SUCCESS);
  }
  return true;
}

std::shared_ptr<Sent> TakeNext(MessageQueue& queue) {
  std::lock_guard lock(queue.mutex);
  if (queue.inbound.empty()) return nullptr;
  auto sent = std::move(queue.inbound.front());
  queue.inbound.pop_front();
  return sent;
}

}  // namespace

HWND CreateMessageWindow(WindowProc procedure) {
  if (!procedure) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto window = std::make_shared<Window>();
  window->procedure = std::move(procedure);
  window->owner = CurrentMessageQueue();
  {
    WindowTable& table = Windows();
    std::lock_guard lock(table.mutex);
    do {
      window->handle = table.next++;
    } while (window->handle == 0 || table.windows.contains(window->handle));
    table.windows.emplace(window->handle, window);
  }
  window->owner->windows.push_back(window->handle);
  return window->handle;
}

BOOL DestroyMessageWindow(HWND handle) {
  const auto window = LookUpWindow(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!OwnedByCaller(window->owner)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::erase(window->owner->windows, handle);
  Unregister(window);
  return TRUE;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto window = LookUpWindow(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (OwnedByCaller(window->owner)) {
    const ServingScope scope(nullptr);
    return window->procedure(handle, message, wParam, lParam);
  }
  const auto sent = std::make_shared<Sent>();
  sent->window = window;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  Deliver(*window->owner, sent);
  if (sent->error != ERROR_SUCCESS) SetLastError(sent->error);
  return sent->result;
}

BOOL InSendMessage() { return currentSent != nullptr ? TRUE : FALSE; }

BOOL ReplyMessage(LRESULT result) {
  if (currentSent == nullptr || currentSent->replied) return FALSE;
  Complete(*currentSent, result, ERROR_SUCCESS);
  return TRUE;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

MessageQueueRef CurrentMessageQueue() {
  if (!currentQueue.queue) currentQueue.queue = std::make_shared<MessageQueue>();
  return currentQueue.queue;
}

void SetMessageQueueHook(const MessageQueueRef& queue, std::function<void()> hook) {
  if (!queue) return;
  std::unique_lock lock(queue->hookMutex);
  queue->hook = std::move(hook);
}

void WakeMessageQueue(const MessageQueueRef& queue) {
  if (queue) Wake(*queue);
}

BOOL SendThreadCall(const MessageQueueRef& queue, const std::function<void()>& call) {
  if (!queue || !call) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (OwnedByCaller(queue)) {
    const ServingScope scope(nullptr);
    call();
    return TRUE;
  }
  const auto sent = std::make_shared<Sent>();
  sent->call = &call;
  Deliver(*queue, sent);
  if (sent->error != ERROR_SUCCESS) {
    SetLastError(sent->error);
    return FALSE;
  }
  return TRUE;
}

DWORD ProcessSentMessages() {
  MessageQueue* const queue = currentQueue.queue.get();
  if (queue == nullptr) return 0;
  std::size_t waiting = 0;
  {
    std::lock_guard lock(queue->mutex);
    waiting = queue->inbound.size();
  }
  DWORD served = 0;
  for (; waiting > 0; --waiting) {
    const auto sent = TakeNext(*queue);
    if (!sent) break;
    if (Serve(sent)) ++served;
  }
  return served;
}

DWORD WaitServingMessages(const std::function<bool()>& done, DWORD timeout) {
  const MessageQueueRef queue = CurrentMessageQueue();
  std::optional<WakeCounter::Clock::time_point> deadline;
  if (timeout != INFINITE) deadline = WakeCounter::Clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    const std::uint32_t seen = queue->wake.Value();
    if (done()) return WAIT_OBJECT_0;
    ProcessSentMessages();
    if (done()) return WAIT_OBJECT_0;
    if (!queue->wake.SleepWhile(seen, deadline)) return done() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
}

}  // namespace serial::platform
