#include "serial/platform/devices/ModemLineWatcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"

namespace serial::platform {

namespace {

int WakeSignal() { return SIGRTMIN + 3; }

void OnWakeSignal(int) {}

bool InstallWakeHandler() {
  // No SA_RESTART: the wait must come back with EINTR.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = &OnWakeSignal;
    sigemptyset(&action.sa_mask);
    return ::sigaction(WakeSignal(), &action, nullptr) == 0;
  }();
  return installed;
}

// A signal that comes after the thread has looked at its state but before its wait has begun
// is spent before the wait (and a tool such as ThreadSanitizer may hold a handler back past
// it), so whoever stops the thread sends again at this interval until the thread has left its
// wait.
constexpr auto kResendInterval = std::chrono::milliseconds(50);
// Past this the signal is not getting through (someone took it over): the thread is left to
// end whenever its wait does.
constexpr auto kGiveUpAfter = std::chrono::seconds(2);

}  // namespace

struct ModemLineWatcher::Shared {
  Shared(UniqueFd fd, WaitForChange waitFor, std::function<void()> report)
      : waitFd(std::move(fd)), wait(waitFor), onChange(std::move(report)) {}

  void Run();

  // The thread's own duplicate: the owner's descriptor may be closed under a left-behind wait.
  const UniqueFd waitFd;
  const WaitForChange wait;
  const std::function<void()> onChange;

  std::mutex mutex;
  std::condition_variable wake;  // watching or quit changed
  std::condition_variable left;  // the thread left its wait
  bool watching = true;
  bool quit = false;
  bool inWait = false;
  bool ended = false;
};

void ModemLineWatcher::Shared::Run() {
  // The creating thread may block signals; this one must take its wake-up.
  sigset_t wakeSignal;
  sigemptyset(&wakeSignal);
  sigaddset(&wakeSignal, WakeSignal());
  ::pthread_sigmask(SIG_UNBLOCK, &wakeSignal, nullptr);

  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return quit || watching; });
    if (quit) break;
    inWait = true;
    lock.unlock();
    const int result = wait(waitFd.Get());
    const int error = errno;
    lock.lock();
    inWait = false;
    left.notify_all();
    if (result == 0) {
      if (watching && !quit) {
        lock.unlock();
        onChange();
        lock.lock();
      }
      continue;
    }
    if (error == EINTR) continue;
    ended = true;
    if (!quit && error != ENOTTY && error != EINVAL) {
      lock.unlock();
      onChange();
      lock.lock();
    }
    break;
  }
}

int ModemLineWatcher::WaitForModemLines(int fd) {
  return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG);
}

std::unique_ptr<ModemLineWatcher> ModemLineWatcher::Start(int fd, WaitForChange wait, std::function<void()> onChange) {
  if (!InstallWakeHandler()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  UniqueFd waitFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!waitFd.Valid()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  auto shared = std::make_shared<Shared>(std::move(waitFd), wait, std::move(onChange));
  std::thread thread;
  try {
    thread = std::thread([shared] { shared->Run(); });
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return std::unique_ptr<ModemLineWatcher>(new ModemLineWatcher(std::move(shared), std::move(thread)));
}

ModemLineWatcher::ModemLineWatcher(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

ModemLineWatcher::~ModemLineWatcher() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->quit = true;
  }
  shared_->wake.notify_all();
  if (DriveOutOfWait()) {
    thread_.join();
  } else {
    // It keeps what it uses alive and will not call onChange after quit.
    thread_.detach();
  }
}

void ModemLineWatcher::SetWatching(bool watching) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->watching = watching;
  }
  if (watching) {
    shared_->wake.notify_all();
  } else {
    DriveOutOfWait();
  }
}

bool ModemLineWatcher::Alive() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->ended;
}

bool ModemLineWatcher::DriveOutOfWait() {
  const Deadline giveUp = Deadline::After(kGiveUpAfter);
  std::unique_lock lock(shared_->mutex);
  while (shared_->inWait) {
    ::pthread_kill(thread_.native_handle(), WakeSignal());
    const Deadline resend = Earlier(Deadline::After(kResendInterval), giveUp);
    shared_->left.wait_until(lock, resend.When(), [this] { return !shared_->inWait; });
    if (shared_->inWait && giveUp.Expired()) return false;
  }
  return true;
}

}  // namespace serial::platform
