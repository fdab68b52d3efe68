#pragma once
// The back end of one open end of a virtual wire (see VirtualWire.h): a UART with a 16-byte
// transmit FIFO that drains at the line speed of its settings, or at once in instant mode.
// Made by OpenVirtualDevice (VirtualPorts.h); destroying it closes the end.
//
// What it does beyond the CommBackend contract:
// - WhatToWaitFor returns the end's wake descriptor (a timerfd, POLLIN) and the moment it is
//   armed for: the next byte arriving at this end's receiver (wantInput), the FIFO moving on
//   (wantOutput), or now after a change made by the peer, the test API or this end's own
//   loop-back (a looped byte in instant mode, a line it drives itself).
// - Receive gives only bytes whose stop bit has passed. Transmit takes what the FIFO has room
//   for (everything, up to the receiver's 64 KiB backlog, in instant mode) and nothing while the
//   transmitter is held: SETXOFF, SETBREAK, CTS low with fOutxCtsFlow, DSR low with
//   fOutxDsrFlow. Received XON/XOFF characters are data.
// - SetState takes rates up to 4000000; DTR and RTS follow fDtrControl and fRtsControl
//   (ENABLE and HANDSHAKE raise, DISABLE drops; handshake drops the line while the receive
//   backlog is nearly full; RTS TOGGLE is on while the FIFO holds bytes).
// - Data bits narrower than 8 mask the byte; ends of a pair whose rate or data bits differ see
//   each byte with CE_FRAME, whose parity differs with CE_RXPARITY. Stop bits never mismatch.
// - A character already on the line finishes when the transmitter is held; TransmitImmediate
//   puts its byte right behind that character, ahead of the rest of the FIFO, and it too waits
//   while the transmitter is held.
// - SETBREAK gives the receiver CE_BREAK once as the break starts.
// - The activity sink is never called from inside a call of an engine: the peer's engine holds
//   its own lock there, and two ends writing to each other would take the two locks in opposite
//   orders. Changes made there reach this end through the wake descriptor alone. The peer's
//   close and the test API, which run outside every engine, call the sink as well, whether or
//   not lines are watched.

#include <cstdint>
#include <memory>

#include "serial/platform/detail/UniqueFd.h"
#include "serial/platform/devices/CommBackend.h"
#include "serial/platform/devices/VirtualWire.h"

namespace serial::platform {

class VirtualUart final : public CommBackend {
 public:
  VirtualUart(std::shared_ptr<VirtualWire> wire, int end, UniqueFd wake);
  ~VirtualUart() override;
  VirtualUart(const VirtualUart&) = delete;
  VirtualUart& operator=(const VirtualUart&) = delete;

  // Takes the end for this back end: ERROR_SUCCESS, ERROR_ACCESS_DENIED while another back end
  // has it open, ERROR_FILE_NOT_FOUND while it is unplugged.
  DWORD Open();

  void SetActivitySink(std::function<void()> sink) override;
  bool SetState(const DCB& dcb) override;
  ssize_t Receive(std::span<BYTE> into) override;
  ssize_t Transmit(std::span<const BYTE> bytes) override;
  bool TransmitImmediate(BYTE byte) override;
  bool ImmediateWaiting() override;
  DWORD OutputQueued() override;
  WaitDriver::Need WhatToWaitFor(bool wantInput, bool wantOutput) override;
  bool Escape(DWORD function) override;
  DWORD ModemStatus() override;
  DWORD TakeLineErrors() override;
  void WatchModemLines(bool watch) override;
  void PurgeInput() override;
  void PurgeOutput() override;
  // Looks are cheap, and a loop-back's transmit makes input appear inside the engine's own
  // call, where no waiter is woken for it: the engine looks at once, every time.
  bool KernelDevice() const override { return false; }
  bool Gone() const override;
  bool KeepsCallLog() const override { return true; }
  void Record(const std::string& call) override;

 private:
  // Whether this back end still has its end open.
  bool Holds(VirtualWire::Session& session) const;
  // This back end's end while it still has it open; else null with ERROR_DEVICE_NOT_CONNECTED.
  VirtualWire::End* Mine(VirtualWire::Session& session) const;

  const std::shared_ptr<VirtualWire> wire_;
  const int end_;
  const UniqueFd wake_;
  std::uint64_t generation_ = 0;
};

}  // namespace serial::platform
