#pragma once
// A helper thread that waits for the modem lines of a tty to change and reports each change.
// The kernel's wait for them (TIOCMIWAIT) has no descriptor to poll and no time-out, so it
// needs a thread of its own, and a flag cannot end it: stopping interrupts the wait with a
// private real-time signal (see ModemLineWatcher.cpp for why that cannot be lost).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/platform/UniqueFd.h"

namespace serial::platform {

class ModemLineWatcher {
 public:
  // One wait for a change on fd: 0 when a line changed, else -1 with errno (EINTR when
  // interrupted). It must fail at once on a descriptor that is not a tty.
  using WaitForChange = int (*)(int fd);

  // The tty's wait: TIOCMIWAIT for CTS, DSR, DCD and ring.
  static int WaitForModemLines(int fd);

  // Starts a thread that waits on fd with `wait` and calls onChange after each change, from
  // that thread, while watching. fd must stay open while the watcher lives. When the wait fails
  // for good the thread ends: quietly for ENOTTY and EINVAL (the driver has no such wait), after
  // one last onChange for any other error (the device went away: its owner should look).
  // Null with the last error set when no thread could be made.
  static std::unique_ptr<ModemLineWatcher> Start(int fd, WaitForChange wait,
                                                 std::function<void()> onChange);

  // Ends the thread and waits for it, including an onChange call under way: never call this
  // while holding a lock that onChange takes.
  ~ModemLineWatcher();
  ModemLineWatcher(const ModemLineWatcher&) = delete;
  ModemLineWatcher& operator=(const ModemLineWatcher&) = delete;

  // Pauses (false) or resumes watching; returns at once. A change reported just as the pause
  // comes may still be delivered; changes during a pause are not.
  void SetWatching(bool watching);

  // False once the wait has failed for good and the thread has ended.
  bool Alive() const;

 private:
  // What the interrupting signal's handler touches, on the watcher's own thread.
  struct Divert {
    int waitFd = -1;
    int deadFd = -1;
    std::atomic<bool> diverted{false};
  };

  static void OnWakeSignal(int);
  static bool InstallWakeHandler();
  static thread_local Divert* threadDivert_;
  ModemLineWatcher(int sourceFd, UniqueFd waitFd, UniqueFd deadFd, WaitForChange wait,
                   std::function<void()> onChange);
  void Run();
  bool RestoreWaitFd();
  void Interrupt();

  const int sourceFd_;
  const UniqueFd waitFd_;
  const UniqueFd deadFd_;
  const WaitForChange wait_;
  const std::function<void()> onChange_;
  Divert divert_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool watching_ = true;
  bool quit_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace serial::platform
