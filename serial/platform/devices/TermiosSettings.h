#pragma once
// The line settings of a tty as the kernel keeps them (termios2: any rate through BOTHER), and
// the mapping of a DCB onto them. The kernel's header for termios2 cannot share a translation
// unit with <termios.h>, so this header mirrors the record and only TermiosSettings.cpp
// includes the kernel's.

#include <cstdint>
#include <optional>

#include "serial/platform/CommTypes.h"

namespace serial::platform {

// Field for field the kernel's struct termios2, as read and written by TCGETS2 / TCSETS2.
struct Termios2 {
  std::uint32_t c_iflag;
  std::uint32_t c_oflag;
  std::uint32_t c_cflag;
  std::uint32_t c_lflag;
  std::uint8_t c_line;
  std::uint8_t c_cc[19];
  std::uint32_t c_ispeed;
  std::uint32_t c_ospeed;
};

// The settings of the tty open on fd. False with errno set.
bool GetTermios2(int fd, Termios2& settings);
// Applies settings at once (no drain, no flush). False with errno set.
bool SetTermios2(int fd, const Termios2& settings);

// `settings` in raw mode: no translation, echo, signals or output processing, 8 data bits, no
// parity, no flow control, receiver on, modem-control lines ignored (CLOCAL). Reads take what
// has arrived (VMIN 1, VTIME 0): on a descriptor opened with O_NONBLOCK a read of nothing fails
// with EAGAIN, so a read that returns 0 always means the tty hung up. (With VMIN 0 an empty
// read returns 0 too, and a hang-up could not be told apart.)
Termios2 MakeRaw(Termios2 settings);

// `current` with the line settings of dcb: the rate (a standard code where there is one, else
// BOTHER; input at the output rate), data bits, parity (mark and space through CMSPAR), stop
// bits (1.5 as two: a UART sends 1.5 for two with 5 data bits), RTS/CTS flow (fOutxCtsFlow or
// RTS handshake), XON/XOFF (fOutX, fInX) with the DCB's characters, and input parity checking
// when fParity. Input is never translated, breaks read as a NUL byte, and bytes with errors are
// not marked: line errors are counted by the driver. Every other field of `current` is kept.
// Fields the engine handles itself or that a tty cannot do (DSR flow and sensitivity, error and
// event characters, fNull, XonLim/XoffLim, RTS toggling) are ignored here.
// Nothing when no tty can take the DCB: rate 0, data bits outside 5-8, an unknown parity, stop
// bits or DTR control code, or XON/XOFF flow whose two characters are equal.
std::optional<Termios2> TermiosFromDcb(const Termios2& current, const DCB& dcb);

// The modem lines (TIOCM_DTR, TIOCM_RTS) a DCB raises and drops: ENABLE and HANDSHAKE raise,
// DISABLE drops; RTS TOGGLE drops RTS, its idle state, since a tty cannot toggle it per write.
struct ModemLineChange {
  int raise = 0;
  int drop = 0;
  bool operator==(const ModemLineChange&) const = default;
};
ModemLineChange ModemLinesFromDcb(const DCB& dcb);

// Whether the rate a driver reports after a change is the rate asked for: drivers that cannot
// make a rate store the nearest one they can instead of failing. Within 3 %, what a receiver
// tolerates.
bool RateTaken(DWORD requested, std::uint32_t actual);

}  // namespace serial::platform
