#pragma once
// What the serial engine needs of one open device: a non-blocking byte pipe with line settings,
// modem lines and line-error counters. The engine (CommDevice) gives every back end the same
// Windows semantics on top: queues, time-outs, overlapped completion, event collection. A back
// end never blocks and never completes transfers itself.
//
// A device that goes away (unplugged, far end closed, connection lost) is gone for good: any call
// that meets the loss marks it so, whatever that call returns (a query its default, a purge
// nothing), and Gone() is true from then on. The engine asks Gone() after its calls and fails the
// operation with ERROR_DEVICE_NOT_CONNECTED, so no call that met the loss reports success.
//
// Threads: the engine calls Receive and Transmit without its lock, at most one of each at a time,
// so each may run beside the other and beside any other call; every other call comes under the
// engine's lock, one at a time. The back end stays alive while any call runs.

#include <sys/types.h>
#include <functional>
#include <span>
#include <string>

#include "serial/platform/CommTypes.h"
#include "serial/platform/detail/KernelObject.h"

namespace serial::platform {

class CommBackend {
 public:
  virtual ~CommBackend() = default;

  // The engine calls this once, before any other call. A back end that learns of changes on a
  // thread of its own (a modem-line change, an unplug) calls the sink, without holding locks of
  // its own; the sink re-examines the device and may complete transfers. It never calls a sink,
  // its own or another device's, from inside a call of an engine: the engine holds its lock
  // there and the sink takes one.
  virtual void SetActivitySink(std::function<void()> sink) = 0;

  // Applies line settings already checked by the engine. A value this device cannot take:
  // false with the last error ERROR_INVALID_PARAMETER, and nothing changed.
  virtual bool SetState(const DCB& dcb) = 0;

  // Moves bytes that have arrived into `into` without blocking. Returns the count (0: none now),
  // or -1 when the device is gone (unplugged, far end closed) with the last error set.
  virtual ssize_t Receive(std::span<BYTE> into) = 0;
  // Hands bytes to the line without blocking. Returns the count taken (0: no room now, or
  // output held by flow control), or -1 when the device is gone with the last error set.
  virtual ssize_t Transmit(std::span<const BYTE> bytes) = 0;
  // Sends one byte ahead of everything the back end still holds. False with the last error set.
  virtual bool TransmitImmediate(BYTE byte) = 0;
  // Whether the byte of the last TransmitImmediate still waits to go out (held back by flow
  // control, say). The default suits a back end that hands the byte on at once.
  virtual bool ImmediateWaiting() { return false; }
  // Bytes taken by Transmit and not yet on the line (0 where the device cannot tell).
  virtual DWORD OutputQueued() = 0;

  // What a waiting thread watches to see input arrive (wantInput) or room for output
  // (wantOutput), and when the back end's state changes by itself (line time of a virtual
  // line). Never blocks.
  virtual WaitDriver::Need WhatToWaitFor(bool wantInput, bool wantOutput) = 0;

  // EscapeCommFunction codes (SETDTR ... CLRBREAK, SETXON/SETXOFF). Lines the device does not
  // have are accepted and ignored. False with the last error set when the device is gone.
  virtual bool Escape(DWORD function) = 0;
  // MS_* bits of the lines the device can read; lines it cannot read read as off.
  virtual DWORD ModemStatus() = 0;
  // Whether the device reads its modem lines at all. The default suits a back end that has them.
  virtual bool ReadsModemLines() { return true; }
  // CE_FRAME, CE_RXPARITY, CE_OVERRUN and CE_BREAK seen since the previous call.
  virtual DWORD TakeLineErrors() = 0;
  // While true, the back end watches the modem lines and calls the activity sink when one
  // changes (on devices whose lines can change).
  virtual void WatchModemLines(bool watch) = 0;

  // Discards bytes held in the device's own queues.
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
  // PurgeInput for a purge that no reader follows: event watching has ended and the port has not
  // been used since, as when the event thread leaves on the way to a close. A back end whose
  // purge waits for its far end's confirmation need not wait then. The default is PurgeInput.
  virtual void PurgeInputUnread() { PurgeInput(); }

  // Whether this is a kernel device, where every Receive, Transmit and query is a system call.
  // The engine then skips looks whose answer it knows: for input only a transfer that needs it
  // at once looks (a thread that waits finds input through WhatToWaitFor anyway), and a device
  // that just refused output or had no input is not asked again before a character could move.
  virtual bool KernelDevice() const = 0;

  // Whether the device is gone; every later call fails with the error from Receive.
  virtual bool Gone() const = 0;

  // Whether the back end keeps a log of the engine's calls (the virtual UART); only then does the
  // engine describe them. The default keeps none.
  virtual bool KeepsCallLog() const { return false; }
  // A description of each engine call with its arguments, in order.
  virtual void Record(const std::string& call) { (void)call; }
};

}  // namespace serial::platform
