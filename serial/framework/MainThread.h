#pragma once
// The main thread and the work other threads hand to it.
//
// The main thread is the thread that initialised the library's statics: the process's main
// thread, which owns the components and runs the GUI loop. Its queue holds Synchronize calls and
// messages sent to its windows from other threads, in arrival order. They run when the main
// thread calls CheckSynchronize, and while it waits through the framework or the platform layer
// (TThread::WaitFor, a thread's destruction, SendMessageW).

#include <functional>
#include <thread>

namespace serial {

std::thread::id MainThreadID();
bool IsMainThread();

// Runs `method` on the main thread and returns when it has run there; on the main thread runs it
// directly. From another thread the call is queued, the wake hook is called, and the caller waits,
// serving the messages sent to its own windows meanwhile. An exception thrown by `method` is
// rethrown here, in the calling thread. Throws std::runtime_error when the main thread did not
// run it (it has ended).
void Synchronize(const std::function<void()>& method);

// True while the calling thread runs a Synchronize call made by `thread`: that thread cannot end
// before the call returns.
bool InSynchronizeFrom(std::thread::id thread);

// Runs everything queued for the main thread so far (Synchronize calls and sent messages);
// returns whether it ran anything. A failure of a Synchronize call goes back to its caller; an
// exception escaping a window procedure goes on from here. Throws std::logic_error when called
// on another thread.
bool CheckSynchronize();

// Sets the hook called, on the queuing thread, each time work is queued for the main thread, so
// an event loop can schedule a CheckSynchronize. Safe from any thread; once it returns the
// previous hook is no longer running. The hook must not block or queue work itself; empty: none.
void SetWakeMainThread(std::function<void()> wake);

}  // namespace serial
