#pragma once
// A helper thread that waits for the modem lines of a tty to change and reports each change.
// The kernel's wait for them (TIOCMIWAIT) has no descriptor to poll and no time-out, so it
// needs a thread of its own, and a flag cannot end it: stopping interrupts the wait with a
// private real-time signal (SIGRTMIN + 3, reserved by this layer; its handler does nothing).

#include <functional>
#include <memory>
#include <thread>

namespace serial::platform {

class ModemLineWatcher {
 public:
  // One wait for a change on fd: 0 when a line changed, else -1 with errno (EINTR when
  // interrupted by a signal).
  using WaitForChange = int (*)(int fd);

  // The tty's wait: TIOCMIWAIT for CTS, DSR, DCD and ring.
  static int WaitForModemLines(int fd);

  // Starts a thread that waits on its own duplicate of fd with `wait` and calls onChange after
  // each change, from that thread, while watching. When the wait fails for good the thread
  // ends: quietly for ENOTTY and EINVAL (the driver has no such wait), after one last onChange
  // for any other error (the device went away: its owner should look).
  // Null with the last error set when no thread could be made.
  static std::unique_ptr<ModemLineWatcher> Start(int fd, WaitForChange wait, std::function<void()> onChange);

  // Ends the thread and waits for it, including an onChange call under way: never destroy the
  // watcher while holding a lock that onChange takes. onChange is not called afterwards.
  ~ModemLineWatcher();
  ModemLineWatcher(const ModemLineWatcher&) = delete;
  ModemLineWatcher& operator=(const ModemLineWatcher&) = delete;

  // Pauses (false) or resumes watching. A pause returns once the thread has left its wait; it
  // never waits for an onChange call under way, which may still report a change.
  void SetWatching(bool watching);

  // False once the wait has failed for good and the thread has ended.
  bool Alive() const;

 private:
  struct Shared;
  ModemLineWatcher(std::shared_ptr<Shared> shared, std::thread thread);
  bool DriveOutOfWait();

  // Shared with the thread, so that a thread whose wait cannot be interrupted can be left
  // behind safely (see DriveOutOfWait).
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace serial::platform
