#pragma once
// Message windows and each thread's queue of sent messages.
//
// A window belongs to the thread that created it. A message sent to it from another thread waits
// in the owner's queue until the owner serves it: whenever the owner waits through this layer
// (SendMessageW, SendThreadCall, WaitServingMessages) or calls ProcessSentMessages. Because every
// such wait keeps serving the waiting thread's own queue, two threads that send to each other
// never deadlock. A sender is never left waiting for ever: destroying the window or the end of
// the owning thread releases it with 0 and last error ERROR_INVALID_WINDOW_HANDLE (1400).

#include <functional>
#include <memory>

#include "serial/platform/Types.h"

namespace serial::platform {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a message window owned by the calling thread; the handle is never 0 and not reused
// while the process runs. 0 with ERROR_INVALID_PARAMETER for an empty procedure.
HWND CreateMessageWindow(WindowProc procedure);

// Destroys a window of the calling thread; senders still waiting for it are released with 0 and
// 1400. FALSE with 1400 for an unknown or destroyed handle, with ERROR_ACCESS_DENIED for a window
// of another thread. A thread's windows are destroyed when the thread ends.
BOOL DestroyMessageWindow(HWND window);

// On the owning thread calls the procedure directly. From another thread queues the message to
// the owner, wakes it, and waits (serving the caller's own queue) until the procedure has returned
// or replied early; gives the procedure's result or the early reply. 0 with 1400 for an unknown
// window, or when the window is destroyed or its thread ends before the message was handled.
// A procedure that throws releases its sender with 0; the exception goes on in the thread that
// served the message (when that thread was itself waiting here, once its own message is done).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// TRUE inside a procedure that is serving a message sent from another thread.
BOOL InSendMessage();

// Inside a procedure serving a message sent from another thread, releases the sender at once with
// `result` (the procedure's own return value is then ignored) and gives TRUE; FALSE otherwise,
// also for a second reply to the same message.
BOOL ReplyMessage(LRESULT result);

// The default handling of a message: none of our messages need any, so the result is 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A thread's queue of sent messages, as other threads refer to it.
class MessageQueue;
using MessageQueueRef = std::shared_ptr<MessageQueue>;

// The calling thread's queue, made on first use; it stops taking messages when the thread ends.
MessageQueueRef CurrentMessageQueue();

// Sets the function called, on the sending thread, each time a message or call has been queued
// for `queue`'s thread: the way to tell a thread that waits elsewhere (an event loop) to call
// ProcessSentMessages. Safe from any thread; once it returns, the previous hook is no longer
// running. The hook must neither block nor send, nor set a hook itself.
void SetMessageQueueHook(const MessageQueueRef& queue, std::function<void()> hook);

// Makes `queue`'s thread, if it waits in WaitServingMessages, check its condition again.
void WakeMessageQueue(const MessageQueueRef& queue);

// Runs `call` on `queue`'s thread as a sent message (InSendMessage is FALSE inside it) and waits
// for it like SendMessageW; on the calling thread itself runs it directly. TRUE once it has run;
// FALSE with 1400 when that thread has ended before running it. `call` should not throw: an
// exception that escapes it goes on in the serving thread and the caller gets FALSE with
// ERROR_GEN_FAILURE.
BOOL SendThreadCall(const MessageQueueRef& queue, const std::function<void()>& call);

// Serves, in arrival order, the messages and calls queued for the calling thread when it is
// called (not those that arrive meanwhile, so a busy sender cannot hold it for ever); returns how
// many procedures and calls it ran.
DWORD ProcessSentMessages();

// Waits until `done()` is true, serving the calling thread's queue meanwhile. `done` is checked
// on entry, after serving, and each time the thread is woken: whoever makes it true must then call
// WakeMessageQueue for the waiting thread. WAIT_OBJECT_0 when done, WAIT_TIMEOUT after `timeout`
// milliseconds (INFINITE: no limit).
DWORD WaitServingMessages(const std::function<bool()>& done, DWORD timeout);

}  // namespace serial::platform
