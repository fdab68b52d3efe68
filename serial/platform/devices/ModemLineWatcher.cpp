#include "serial/platform/devices/ModemLineWatcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "serial/platform/LastError.h"

// Why stopping cannot be lost: the thread checks its state, then enters the wait. A signal that
// comes while it waits ends the wait with EINTR; but one that comes between the check and the
// wait would be handled before the wait starts and the wait would block on. So the handler,
// which runs on the watcher's thread, also puts a dead descriptor (an eventfd, on which the
// wait fails at once) in place of the one the thread waits on; the thread puts the device back
// after every wait and looks at its state again. A signal therefore always ends the current or
// the next wait. The waiting descriptor is the thread's own duplicate, closed only after the
// thread has been joined, so the handler never touches a descriptor number that someone else
// may have reused.

namespace serial::platform {

thread_local ModemLineWatcher::Divert* ModemLineWatcher::threadDivert_ = nullptr;

namespace {

// Reserved by this layer for interrupting its watcher threads.
int WakeSignal() { return SIGRTMIN + 3; }

}  // namespace

int ModemLineWatcher::WaitForModemLines(int fd) {
  return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
}

void ModemLineWatcher::OnWakeSignal(int) {
  Divert* divert = threadDivert_;
  if (divert == nullptr) return;
  const int savedErrno = errno;
  ::dup2(divert->deadFd, divert->waitFd);
  divert->diverted.store(true);
  errno = savedErrno;
}

bool ModemLineWatcher::InstallWakeHandler() {
  // No SA_RESTART: the wait must come back with EINTR.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &ModemLineWatcher::OnWakeSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

std::unique_ptr<ModemLineWatcher> ModemLineWatcher::Start(int fd, WaitForChange wait,
                                                          std::function<void()> onChange) {
  if (!InstallWakeHandler()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  UniqueFd waitFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!waitFd.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  UniqueFd deadFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!deadFd.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  std::unique_ptr<ModemLineWatcher> watcher(
      new ModemLineWatcher(fd, std::move(waitFd), std::move(deadFd), wait, std::move(onChange)));
  try {
    watcher->thread_ = std::thread(&ModemLineWatcher::Run, watcher.get());
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return watcher;
}

ModemLineWatcher::ModemLineWatcher(int sourceFd, UniqueFd waitFd, UniqueFd deadFd,
                                   WaitForChange wait, std::function<void()> onChange)
    : sourceFd_(sourceFd),
      waitFd_(std::move(waitFd)),
      deadFd_(std::move(deadFd)),
      wait_(wait),
      onChange_(std::move(onChange)) {
  divert_.waitFd = waitFd_.Get();
  divert_.deadFd = deadFd_.Get();
}

ModemLineWatcher::~ModemLineWatcher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  Interrupt();
  thread_.join();
}

void ModemLineWatcher::SetWatching(bool watching) {
  {
    std::lock_guard lock(mutex_);
    watching_ = watching;
  }
  if (watching) {
    wake_.notify_all();
  } else {
    Interrupt();
  }
}

bool ModemLineWatcher::Alive() const {
  std::lock_guard lock(mutex_);
  return !ended_;
}

void ModemLineWatcher::Interrupt() { ::pthread_kill(thread_.native_handle(), WakeSignal()); }

bool ModemLineWatcher::RestoreWaitFd() {
  if (!divert_.diverted.exchange(false)) return false;
  ::dup2(sourceFd_, divert_.waitFd);
  return true;
}

void ModemLineWatcher::Run() {
  threadDivert_ = &divert_;
  // The creating thread may block signals; this one must take its wake-up.
  sigset_t wakeSignal;
  sigemptyset(&wakeSignal);
  sigaddset(&wakeSignal, WakeSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &wakeSignal, nullptr);

  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || watching_; });
    if (quit_) break;
    lock.unlock();
    const int result = wait_(divert_.waitFd);
    const int error = errno;
    const bool diverted = RestoreWaitFd();
    lock.lock();
    if (result == 0) {
      if (watching_ && !quit_) {
        lock.unlock();
        onChange_();
        lock.lock();
      }
      continue;
    }
    if (diverted || error == EINTR) continue;
    ended_ = true;
    if (!quit_ && error != ENOTTY && error != EINVAL) {
      lock.unlock();
      onChange_();
      lock.lock();
    }
    break;
  }
  threadDivert_ = nullptr;
}

}  // namespace serial::platform
