#pragma once
// The serial engine: one open comm device with the Windows serial semantics, over any back end.
// It keeps the receive queue, the settings, the transfers in flight and the event history, and
// completes transfers when the device moves them on. It has no thread of its own: the thread
// that waits for a transfer's event carries the device (see WaitDriver), and so do the calls
// that look at the device (ClearCommError, GetOverlappedResult without waiting).
//
// Lock order: the device's mutex, then the dispatcher's (events are set under the device lock).

#include <list>
#include <memory>
#include <mutex>

#include "serial/platform/CommTypes.h"
#include "serial/platform/Deadline.h"
#include "serial/platform/KernelObject.h"
#include "serial/platform/devices/ByteRing.h"
#include "serial/platform/devices/CommBackend.h"

namespace serial::platform {

class Event;

class CommDevice final : public KernelObject, public std::enable_shared_from_this<CommDevice> {
 public:
  // Receive queue size until SetupComm is called.
  static constexpr DWORD kDefaultQueueSize = 4096;
  // SetupComm takes sizes from 1 byte to this.
  static constexpr DWORD kMaxQueueSize = 16u << 20;

  static std::shared_ptr<CommDevice> Create(std::unique_ptr<CommBackend> backend);
  ~CommDevice() override;

  BOOL SetupComm(DWORD inQueue, DWORD outQueue);
  BOOL SetCommState(const DCB* dcb);
  BOOL GetCommState(DCB* dcb);
  BOOL SetCommTimeouts(const COMMTIMEOUTS* timeouts);
  BOOL GetCommTimeouts(COMMTIMEOUTS* timeouts);
  BOOL SetCommMask(DWORD mask);
  BOOL GetCommMask(DWORD* mask);
  BOOL WaitCommEvent(DWORD* mask, OVERLAPPED* overlapped);
  BOOL ReadFile(void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
  BOOL WriteFile(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
  BOOL GetOverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
  BOOL ClearCommError(DWORD* errors, COMSTAT* status);
  BOOL PurgeComm(DWORD flags);
  BOOL EscapeCommFunction(DWORD function);
  BOOL GetCommModemStatus(DWORD* status);
  BOOL TransmitCommChar(char byte);

  void HandleClosed() override;

  // GetOverlappedResult for a handle that names no device (any more): the outcome lives in the
  // block, so a transfer that closing its handle ended still tells how it ended. A block still
  // running, or none: FALSE, leaving the last error as it is.
  static BOOL ClosedResult(OVERLAPPED* overlapped, DWORD* transferred);

 private:
  class Driver;
  struct Transfer {
    OVERLAPPED* overlapped;
    std::shared_ptr<Event> event;
    BYTE* readInto = nullptr;
    const BYTE* writeFrom = nullptr;
    DWORD count = 0;
    DWORD done = 0;
    Deadline total = Deadline::Never();
    Deadline interval = Deadline::Never();
    DWORD intervalMs = 0;
    bool anyByteEnds = false;
  };
  struct EventWait {
    OVERLAPPED* overlapped;
    std::shared_ptr<Event> event;
    DWORD* mask;
  };

  explicit CommDevice(std::unique_ptr<CommBackend> backend);
  void Connect();

  // All below run with mutex_ held.
  // Whether the handle is open and the device there; FALSE-worthy with the last error set if not.
  bool Usable();
  // Whether the device is still there after calls into the back end: one that met a hang-up
  // fails the whole operation with the gone error, whatever the back end answered.
  bool StillThere();
  // Describes a configuration call to a back end that keeps a log of them.
  template <typename... Values>
  void Log(const char* format, Values... values);
  // Moves the device on: output (unless told not to transmit), input (unless told not to),
  // line events, reads, event wait.
  void Pump(bool pullInput = true, bool pushOutput = true);
  // A waiting thread's turn after poll() reported `revents` (0: a deadline passed).
  void Progress(short revents);
  void PullInput();
  void TakeLineEvents();
  void CheckModemLines();
  void ServeReads();
  void ServeWrites(bool transmit);
  void ServeEventWait();
  void Note(DWORD events);
  void Complete(OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD error, DWORD count);
  void FailAll(std::list<Transfer>& transfers, DWORD error);
  void FailEverything(DWORD error);
  // Whether the block's transfer still runs; safe without the lock.
  static bool Running(OVERLAPPED& overlapped);
  // The block's outcome: TRUE with the count, FALSE with its error, or with `runningError` while
  // it still runs.
  static BOOL Outcome(OVERLAPPED* overlapped, DWORD* done, DWORD runningError);
  // Checks the arguments, resets the caller's event and marks the block pending; null with the
  // last error set when the transfer cannot start.
  std::shared_ptr<Event> StartTransfer(const void* buffer, DWORD count, OVERLAPPED* overlapped);
  // `newNeed`: the transfer needs a side of the device (input or output) that no transfer in
  // flight needed before, so threads already waiting on the device must start watching it.
  BOOL Launch(OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD* done, bool pullInput,
              bool newNeed);
  WaitDriver::Need WhatToWaitFor();
  bool WatchLines() const;
  bool InputFlowControl() const;
  DWORD StatusFlags();
  // How long a look at the device is skipped after it found no input or no room.
  Deadline::Clock::duration LookInterval() const;
  // Bytes the device's own queue still holds.
  DWORD DeviceOutput();
  // One character's time on the line at the current settings.
  Deadline::Clock::duration CharacterTime() const;

  std::mutex mutex_;
  std::shared_ptr<CommBackend> backend_;
  std::shared_ptr<WaitDriver> driver_;
  bool closed_ = false;
  bool gone_ = false;
  DWORD goneError_ = ERROR_DEVICE_NOT_CONNECTED;

  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  ByteRing input_{kDefaultQueueSize};
  DWORD errors_ = 0;
  DWORD mask_ = 0;
  DWORD history_ = 0;
  DWORD modemStatus_ = 0;
  bool xoffByHand_ = false;
  bool outputBusy_ = false;
  // Bytes went to the device since its queue was last seen empty.
  bool deviceOutput_ = false;
  bool above80_ = false;
  Deadline drainCheck_ = Deadline::Never();
  // Until when a look at the device for input is not worth its system call: the last look
  // emptied the device, and a line completes no new character sooner than one character time.
  Deadline inputSeen_ = Deadline::At(Deadline::Clock::time_point{});
  // The same for output: the device refused some, and a line frees no room sooner.
  Deadline outputRefused_ = Deadline::At(Deadline::Clock::time_point{});

  std::list<Transfer> reads_;
  std::list<Transfer> writes_;
  std::unique_ptr<EventWait> eventWait_;
};

}  // namespace serial::platform
