#pragma once
// The comm-device back end for any tty: real serial adapters and pseudo-terminals.
//
// What a caller may rely on beyond CommBackend:
// - The tty is held exclusively (flock and TIOCEXCL) and put in raw mode at open; closing
//   releases both and restores nothing else.
// - Lines the tty does not have (a pty has no modem lines, no break and no error counters) are
//   accepted and ignored by Escape and SetState, and read as off.
// - A pty forces parity off and 8 data bits; SetState takes such settings without failing.
// - A rate the driver cannot make fails SetState with ERROR_INVALID_PARAMETER and leaves the
//   former settings in place.
// - A hang-up (far end of a pty closed, adapter unplugged) makes every later call fail with
//   ERROR_DEVICE_NOT_CONNECTED, and WhatToWaitFor gives nothing to wait on from then on. It is
//   found by the next Receive or Transmit (and the other calls that reach the driver), so a
//   caller that sees POLLHUP or POLLERR should call one of them; asked for neither input nor
//   output, WhatToWaitFor gives no descriptor. A transfer failing for any other reason than
//   want of data or room leaves the device gone too, with that failure's error.
// - SETXON ends a hold made by SETXOFF; the kernel keeps a hold made by a received XOFF until
//   the far end sends XON.
// - TransmitImmediate writes its byte after what the kernel already holds (nothing can jump the
//   kernel's queue reliably), and fails with ERROR_NOT_READY when the kernel cannot take it now
//   (its queue is full; a pty also takes nothing while output is held by SETXOFF).
// - Modem-line changes are watched by a helper thread only where the driver reads modem lines
//   (a pty does not: no thread). WatchModemLines(false) returns once the helper has left its
//   wait, without waiting for a change report under way; destruction waits for that report too,
//   so the engine must not destroy the device while holding a lock its sink takes.

#include <memory>
#include <string>

#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/CommBackend.h"

namespace serial::platform {

// Opens the tty at path for exclusive use (O_NONBLOCK, not as controlling terminal), in raw
// mode. Null with the last error: ERROR_FILE_NOT_FOUND (2) no such path, ERROR_ACCESS_DENIED
// (5) no permission or held by another opener (in this process or any other),
// ERROR_INVALID_FUNCTION (1) the path is not a tty, ERROR_DEVICE_NOT_CONNECTED (1167) the tty's
// hardware is absent, other errors through ErrorFromErrno.
std::unique_ptr<CommBackend> OpenTermiosDevice(const std::string& path);

// A second descriptor on a tty, for a tester that opens the tty through the component too:
// opened first (the component's exclusive open then keeps others out, not this one), it reads
// the character format the driver really applied (a pty keeps 8 bits and no parity whatever is
// asked) and switches the UART's own loop-back mode (TIOCM_LOOP), which the component does not
// offer. Destroying it clears a loop mode it set.
class TtyProbe {
 public:
  // Null with the last error as OpenTermiosDevice gives it.
  static std::unique_ptr<TtyProbe> Open(const std::string& path);
  ~TtyProbe();
  TtyProbe(const TtyProbe&) = delete;
  TtyProbe& operator=(const TtyProbe&) = delete;

  // The format the driver holds now, as a DCB writes it (ByteSize, Parity, StopBits; two stop
  // bits with 5 data bits read as ONE5STOPBITS). False with the last error set.
  bool AppliedFormat(BYTE& byteSize, BYTE& parity, BYTE& stopBits) const;
  // Sets or clears the loop mode. False with ERROR_NOT_SUPPORTED when the driver has none: it
  // refuses the bit (a pty) or does not report it set afterwards.
  bool SetLoopBack(bool on);

 private:
  explicit TtyProbe(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  bool looped_ = false;
};

}  // namespace serial::platform
