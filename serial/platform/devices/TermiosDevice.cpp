#include "serial/platform/devices/TermiosDevice.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/ModemLineWatcher.h"
#include "serial/platform/devices/TermiosSettings.h"

namespace serial::platform {

namespace {

// What a driver answers for an operation on lines or counters it does not have.
bool Unsupported(int error) { return error == ENOTTY || error == EINVAL; }

// The line-error counters of TIOCGICOUNT, as CE_* bits of what grew since `before`.
DWORD ErrorsBetween(const serial_icounter_struct& before, const serial_icounter_struct& now) {
  // The counters are free-running ints: compare through unsigned wrap-around.
  auto grew = [](int from, int to) { return static_cast<unsigned>(to) - static_cast<unsigned>(from) != 0; };
  DWORD errors = 0;
  if (grew(before.frame, now.frame)) errors |= CE_FRAME;
  if (grew(before.parity, now.parity)) errors |= CE_RXPARITY;
  if (grew(before.overrun, now.overrun) || grew(before.buf_overrun, now.buf_overrun)) {
    errors |= CE_OVERRUN;
  }
  if (grew(before.brk, now.brk)) errors |= CE_BREAK;
  return errors;
}

class TermiosDevice final : public CommBackend {
 public:
  TermiosDevice(UniqueFd fd, bool hasCounters, const serial_icounter_struct& counts, bool queuesOutput)
      : fd_(std::move(fd)), hasCounters_(hasCounters), queuesOutput_(queuesOutput), lastCounts_(counts) {}

  ~TermiosDevice() override {
    std::unique_ptr<ModemLineWatcher> watcher;
    {
      std::lock_guard lock(watchMutex_);
      watcher = std::move(watcher_);
    }
    watcher.reset();
    DropHeldOutput();
    // Another opener that shares the tty must be able to reopen it after us. Closing the
    // descriptor releases the flock.
    ::ioctl(fd_.Get(), TIOCNXCL);
  }

  void SetActivitySink(std::function<void()> sink) override { sink_ = std::move(sink); }

  bool SetState(const DCB& dcb) override {
    if (gone_) return FailGone();
    Termios2 former{};
    if (!GetTermios2(fd_.Get(), former)) return FailErrno();
    const std::optional<Termios2> wanted = TermiosFromDcb(former, dcb);
    if (!wanted) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (!SetTermios2(fd_.Get(), *wanted)) return FailErrno();
    Termios2 taken{};
    if (!GetTermios2(fd_.Get(), taken)) return FailErrno();
    if (!RateTaken(dcb.BaudRate, taken.c_ospeed)) {
      SetTermios2(fd_.Get(), former);
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const ModemLineChange lines = ModemLinesFromDcb(dcb);
    return ChangeModemLines(TIOCMBIS, lines.raise) && ChangeModemLines(TIOCMBIC, lines.drop);
  }

  ssize_t Receive(std::span<BYTE> into) override {
    if (gone_) {
      FailGone();
      return -1;
    }
    if (into.empty()) return 0;
    for (;;) {
      const ssize_t count = ::read(fd_.Get(), into.data(), into.size());
      if (count > 0) return count;
      // The tty reads with VMIN 1, so 0 bytes is a hang-up and never an empty queue.
      if (count == 0) return FailTransfer(EIO);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      return FailTransfer(errno);
    }
  }

  ssize_t Transmit(std::span<const BYTE> bytes) override {
    if (gone_) {
      FailGone();
      return -1;
    }
    if (bytes.empty()) return 0;
    for (;;) {
      const ssize_t count = ::write(fd_.Get(), bytes.data(), bytes.size());
      if (count >= 0) {
        if (immediateAt_ != 0) writtenSinceImmediate_ += static_cast<std::size_t>(count);
        return count;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      return FailTransfer(errno);
    }
  }

  bool TransmitImmediate(BYTE byte) override {
    if (gone_) return FailGone();
    // The kernel has no way to put a byte ahead of its queue (its own path for that sends only
    // the XON/XOFF characters, and a pty drops them silently while output is held or full), so
    // the byte goes after what the kernel holds, and only when there is room for it now.
    for (;;) {
      const ssize_t count = ::write(fd_.Get(), &byte, 1);
      if (count == 1) {
        // The byte is last in the kernel's queue: it has left once no more than what was
        // written after it is still queued.
        immediateAt_ = OutputQueued();
        writtenSinceImmediate_ = 0;
        return true;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count == 0 || errno == EAGAIN) {
        SetLastError(ERROR_NOT_READY);
        return false;
      }
      return FailErrno();
    }
  }

  bool ImmediateWaiting() override {
    if (immediateAt_ != 0 && OutputQueued() <= writtenSinceImmediate_) immediateAt_ = 0;
    return immediateAt_ != 0;
  }

  DWORD OutputQueued() override {
    int queued = 0;
    if (gone_ || !queuesOutput_) return 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0) {
      NoteHangUp(errno);
      return 0;
    }
    return queued > 0 ? static_cast<DWORD>(queued) : 0;
  }

  WaitDriver::Need WhatToWaitFor(bool wantInput, bool wantOutput) override {
    WaitDriver::Need need;
    // Once gone the descriptor polls ready for ever; and with nothing wanted a hang-up would
    // wake the waiter with nothing to do about it.
    if (gone_ || !(wantInput || wantOutput)) return need;
    need.fd = fd_.Get();
    need.events = static_cast<short>((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0));
    return need;
  }

  bool Escape(DWORD function) override {
    if (gone_) return FailGone();
    switch (function) {
      case SETDTR: return ChangeModemLines(TIOCMBIS, TIOCM_DTR);
      case CLRDTR: return ChangeModemLines(TIOCMBIC, TIOCM_DTR);
      case SETRTS: return ChangeModemLines(TIOCMBIS, TIOCM_RTS);
      case CLRRTS: return ChangeModemLines(TIOCMBIC, TIOCM_RTS);
      case SETBREAK: return LineIoctl(TIOCSBRK);
      case CLRBREAK: return LineIoctl(TIOCCBRK);
      case SETXOFF: return ::tcflow(fd_.Get(), TCOOFF) == 0 || FailErrno();
      case SETXON: return ::tcflow(fd_.Get(), TCOON) == 0 || FailErrno();
      default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
  }

  DWORD ModemStatus() override {
    int lines = 0;
    if (gone_) return 0;
    if (::ioctl(fd_.Get(), TIOCMGET, &lines) != 0) {
      NoteHangUp(errno);
      return 0;
    }
    DWORD status = 0;
    if ((lines & TIOCM_CTS) != 0) status |= MS_CTS_ON;
    if ((lines & TIOCM_DSR) != 0) status |= MS_DSR_ON;
    if ((lines & TIOCM_RI) != 0) status |= MS_RING_ON;
    if ((lines & TIOCM_CD) != 0) status |= MS_RLSD_ON;
    return status;
  }

  // A driver without modem lines (a pty) refuses the query itself.
  bool ReadsModemLines() override {
    int lines = 0;
    if (gone_ || ::ioctl(fd_.Get(), TIOCMGET, &lines) == 0) return true;
    if (Unsupported(errno)) return false;
    NoteHangUp(errno);
    return true;
  }

  DWORD TakeLineErrors() override {
    if (gone_ || !hasCounters_) return 0;
    serial_icounter_struct now{};
    if (::ioctl(fd_.Get(), TIOCGICOUNT, &now) != 0) {
      NoteHangUp(errno);
      return 0;
    }
    std::lock_guard lock(countsMutex_);
    const DWORD errors = ErrorsBetween(lastCounts_, now);
    lastCounts_ = now;
    return errors;
  }

  void WatchModemLines(bool watch) override {
    std::lock_guard lock(watchMutex_);
    if (!watch) {
      if (watcher_) watcher_->SetWatching(false);
      return;
    }
    if (gone_ || linesUnwatchable_) return;
    if (watcher_) {
      if (watcher_->Alive()) {
        watcher_->SetWatching(true);
        return;
      }
      // Its thread has ended: the driver turned out to have no wait, or the device failed.
      linesUnwatchable_ = true;
      return;
    }
    // The wait itself cannot be probed without blocking; a driver without modem lines (a pty)
    // fails this at once, and then no thread is started.
    int lines = 0;
    if (::ioctl(fd_.Get(), TIOCMGET, &lines) != 0) {
      if (Unsupported(errno)) linesUnwatchable_ = true;
      NoteHangUp(errno);
      return;
    }
    std::function<void()> onChange = sink_;
    if (!onChange) onChange = [] {};
    watcher_ = ModemLineWatcher::Start(fd_.Get(), &ModemLineWatcher::WaitForModemLines, std::move(onChange));
  }

  void PurgeInput() override { Flush(TCIFLUSH); }
  void PurgeOutput() override {
    Flush(TCOFLUSH);
    immediateAt_ = 0;
  }

  bool KernelDevice() const override { return true; }
  bool Gone() const override { return gone_; }

 private:
  static bool HungUp(int error) { return error == EIO || error == ENXIO; }

  void MarkGone(DWORD error) {
    goneError_ = error;
    gone_ = true;
  }

  bool FailGone() const {
    SetLastError(goneError_);
    return false;
  }

  // A transfer that fails other than for want of room or data leaves nothing to go on with: the
  // device is gone, with the error of that failure (a hang-up reads as not connected).
  ssize_t FailTransfer(int error) {
    MarkGone(HungUp(error) ? ERROR_DEVICE_NOT_CONNECTED : ErrorFromErrno(error));
    FailGone();
    return -1;
  }

  // errno as the last error; a tty that has hung up is gone from now on.
  bool FailErrno() {
    const int error = errno;
    NoteHangUp(error);
    SetLastError(ErrorFromErrno(error));
    return false;
  }

  void NoteHangUp(int error) {
    if (HungUp(error)) MarkGone(ERROR_DEVICE_NOT_CONNECTED);
  }

  // TIOCMBIS / TIOCMBIC of `lines`; a tty without modem lines takes it and does nothing.
  bool ChangeModemLines(unsigned long request, int lines) {
    if (lines == 0 || ::ioctl(fd_.Get(), request, &lines) == 0 || Unsupported(errno)) return true;
    return FailErrno();
  }

  // The kernel's close waits up to the port's closing_wait (30 s by default) for the driver's
  // output to drain, and output that flow control holds never drains. What has not gone out
  // within its line time and a margin is dropped, so a close waits no longer than that.
  void DropHeldOutput() {
    const DWORD queued = OutputQueued();
    if (queued == 0) return;
    Termios2 settings{};
    const std::uint64_t rate = GetTermios2(fd_.Get(), settings) && settings.c_ospeed > 0 ? settings.c_ospeed : 9600;
    const auto lineTime = std::chrono::microseconds(std::uint64_t{queued} * 10 * 1'000'000 / rate);
    const Deadline deadline = Deadline::After(lineTime + std::chrono::milliseconds(100));
    while (OutputQueued() != 0 && !deadline.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Flush(TCOFLUSH);
  }

  void Flush(int queue) {
    if (!gone_ && ::tcflush(fd_.Get(), queue) != 0) NoteHangUp(errno);
  }

  bool LineIoctl(unsigned long request) {
    if (::ioctl(fd_.Get(), request) == 0 || Unsupported(errno)) return true;
    return FailErrno();
  }

  const UniqueFd fd_;
  std::function<void()> sink_;
  std::atomic<bool> gone_{false};
  std::atomic<DWORD> goneError_{ERROR_DEVICE_NOT_CONNECTED};

  // Where the byte of the last TransmitImmediate was in the kernel's output queue (0: it has
  // left, or the tty keeps no queue), and how much was written behind it since. Transmit runs
  // beside the other calls, so both are atomic.
  std::atomic<DWORD> immediateAt_{0};
  std::atomic<std::size_t> writtenSinceImmediate_{0};

  const bool hasCounters_;
  // A pty hands written bytes straight to its master and keeps no output queue to ask about.
  const bool queuesOutput_;
  std::mutex countsMutex_;
  serial_icounter_struct lastCounts_;

  std::mutex watchMutex_;
  bool linesUnwatchable_ = false;
  std::unique_ptr<ModemLineWatcher> watcher_;
};

// Unix 98 pty slaves have the character majors 136 to 143.
bool IsPtySlave(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int driver = major(status.st_rdev);
  return driver >= 136 && driver <= 143;
}

// The tty at path, not as controlling terminal and non-blocking; invalid with the last error
// set when it cannot be opened or is no tty.
UniqueFd OpenTty(const std::string& path) {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  UniqueFd fd(raw);
  if (!fd.Valid()) {
    SetLastErrorFromErrno();
    return fd;
  }
  if (!::isatty(fd.Get())) {
    if (Unsupported(errno)) {
      SetLastError(ERROR_INVALID_FUNCTION);
    } else {
      SetLastErrorFromErrno();
    }
    fd.Reset();
  }
  return fd;
}

}  // namespace

std::unique_ptr<CommBackend> OpenTermiosDevice(const std::string& path) {
  UniqueFd fd = OpenTty(path);
  if (!fd.Valid()) return nullptr;
  // flock keeps out every other opener, root included; TIOCEXCL also keeps out those that do
  // not take the lock (but not root).
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.Get(), TIOCEXCL) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  Termios2 settings{};
  if (!GetTermios2(fd.Get(), settings) || !SetTermios2(fd.Get(), MakeRaw(settings))) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // Errors counted before the open are not this opener's.
  serial_icounter_struct counts{};
  const bool hasCounters = ::ioctl(fd.Get(), TIOCGICOUNT, &counts) == 0;

  const bool queuesOutput = !IsPtySlave(fd.Get());

  auto device = std::unique_ptr<TermiosDevice>(new (std::nothrow)
                                                   TermiosDevice(std::move(fd), hasCounters, counts, queuesOutput));
  if (!device) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return device;
}

std::unique_ptr<TtyProbe> TtyProbe::Open(const std::string& path) {
  UniqueFd fd = OpenTty(path);
  if (!fd.Valid()) return nullptr;
  return std::unique_ptr<TtyProbe>(new TtyProbe(std::move(fd)));
}

TtyProbe::~TtyProbe() {
  if (looped_) SetLoopBack(false);
}

bool TtyProbe::AppliedFormat(BYTE& byteSize, BYTE& parity, BYTE& stopBits) const {
  Termios2 settings{};
  if (!GetTermios2(fd_.Get(), settings)) {
    SetLastErrorFromErrno();
    return false;
  }
  const tcflag_t flags = settings.c_cflag;
  switch (flags & CSIZE) {
    case CS5: byteSize = 5; break;
    case CS6: byteSize = 6; break;
    case CS7: byteSize = 7; break;
    default: byteSize = 8; break;
  }
  if ((flags & PARENB) == 0) {
    parity = NOPARITY;
  } else if ((flags & CMSPAR) != 0) {
    parity = (flags & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
  } else {
    parity = (flags & PARODD) != 0 ? ODDPARITY : EVENPARITY;
  }
  stopBits = (flags & CSTOPB) == 0 ? ONESTOPBIT : byteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  return true;
}

bool TtyProbe::SetLoopBack(bool on) {
  // TIOCM_LOOP of <asm-generic/termios.h>, which cannot share a unit with <termios.h>.
  constexpr int kLoop = 0x8000;
  int bit = kLoop;
  int lines = 0;
  if (::ioctl(fd_.Get(), on ? TIOCMBIS : TIOCMBIC, &bit) != 0 || ::ioctl(fd_.Get(), TIOCMGET, &lines) != 0 ||
      ((lines & kLoop) != 0) != on) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  looped_ = on;
  return true;
}

}  // namespace serial::platform
