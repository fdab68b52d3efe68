#pragma once
// The comm-device back end for a network-to-serial converter: a TCP connection that carries the
// line's bytes as they are (tcp://) or inside Telnet with the com-port option (rfc2217://, see
// ComPortSession.h).
//
// What a caller may rely on beyond CommBackend:
// - Opening connects within a limit and, for rfc2217, waits within a second limit until the
//   converter has answered the com-port option; bytes the converter sends before that are not
//   this opener's and are dropped. Nothing ever listens: the back end only connects.
// - A converter this process already has open is refused with ERROR_ACCESS_DENIED, as a tty
//   held by another opener is; other processes meet the converter's own rule.
// - Raw tcp takes every setting and every line-control code and reads its lines as off, as a
//   pty does; rfc2217 sends them to the converter and reports the lines and line errors the
//   converter notifies.
// - SETXOFF holds output until SETXON, and on rfc2217 so does a break until CLRBREAK and a
//   converter's FLOWCONTROL-SUSPEND until its RESUME. While output is held, a waiter is never
//   woken for room: it waits for input (the resume) or for its time limit.
// - A peer that closes or resets the connection makes every later call fail with
//   ERROR_DEVICE_NOT_CONNECTED (1167): the first call after it meets the loss (a waiter for
//   input sees it at once), and bytes the peer sent before closing are dropped, as a tty's are
//   when its far end hangs up. WhatToWaitFor gives nothing to wait on from then on, so nothing
//   spins.
// - Memory is bounded whatever the peer sends or withholds: input goes straight to the engine,
//   a subnegotiation keeps at most a few dozen bytes, and output the socket has not taken yet
//   (commands, and the tail of escaped data) never grows beyond kMaxPending bytes; a command
//   that finds no room is dropped whole, never cut.
// - PurgeInput on rfc2217 waits, at most a second (see NetworkLimits), until the converter confirms its purge,
//   dropping what comes before the confirmation: bytes its line receives after the call are kept.
//   PurgeInputUnread (a purge on the way to a close) sends the purge and returns at once, also on
//   a converter that never confirms; should the port be used after all, what comes before the
//   confirmation is dropped as it arrives and output waits for it, within the same limit.
// - TransmitImmediate sends its byte after what the socket already holds (a stream has no way
//   to put one ahead), whether or not output is held; ERROR_NOT_READY when it finds no room.
// - No thread of its own: modem-line changes arrive in band, where the waiting thread finds
//   them.

#include <chrono>
#include <memory>

#include "serial/platform/devices/CommBackend.h"
#include "serial/platform/ports/PortMap.h"

namespace serial::platform {

struct NetworkLimits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds negotiation{5000};
  // How long a purge waits for the converter's confirmation.
  std::chrono::milliseconds purgeConfirmation{1000};
};

// Output not yet taken by the socket that the back end keeps at most.
inline constexpr std::size_t kMaxPending = 64 * 1024;

// Connects to the converter a Rfc2217 or Tcp target names. Null with the last error: those of
// ConnectTcp (53 host not found, 1225 refused, 121 no answer in time, ...); for rfc2217 also
// ERROR_SEM_TIMEOUT (121) when the converter did not answer the com-port option in time,
// ERROR_NOT_SUPPORTED (50) when it refused it, ERROR_DEVICE_NOT_CONNECTED (1167) when it closed
// the connection first; ERROR_ACCESS_DENIED (5) while this process has the target open;
// ERROR_FILE_NOT_FOUND for a target that is no converter's.
std::unique_ptr<CommBackend> OpenNetworkDevice(const PortTarget& target, const NetworkLimits& limits = {});

}  // namespace serial::platform
