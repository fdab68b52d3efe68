#pragma once
// The serial engine: one open comm device with the Windows serial semantics, over any back end.
// It keeps the receive queue, the settings, the transfers in flight and the event history, and
// completes transfers when the device moves them on. The thread that waits for a transfer's event
// carries the device (see WaitDriver), and so do the calls that look at the device
// (ClearCommError, GetOverlappedResult without waiting). Only a write that no thread carries (its
// caller does other work, and no thread waits on the port) is carried by a helper thread of the
// device (OutputCarrier), made on first need and woken only while such a write is pending.
//
// The device's lock is never held across the system calls that move bytes: one thread at a time
// transmits and one receives, each with the lock released (a writer and the thread taking its
// answer do not wait for each other). A write whose bytes are being handed over does not end
// before that call is back, since its caller may free the bytes once it has ended.
//
// Lock order: the device's mutex, then the dispatcher's (events are set under the device lock).

#include <array>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "serial/platform/CommTypes.h"
#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/KernelObject.h"
#include "serial/platform/devices/ByteRing.h"
#include "serial/platform/devices/CommBackend.h"
#include "serial/platform/devices/OutputCarrier.h"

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
  BOOL GetCommProperties(COMMPROP* properties);
  BOOL TransmitCommChar(char byte);

  void HandleClosed() override;

  // GetOverlappedResult for a handle that names no device (any more): the outcome lives in the
  // block, so a transfer that closing its handle ended still tells how it ended. A block still
  // running, or none: FALSE, leaving the last error as it is.
  static BOOL ClosedResult(OVERLAPPED* overlapped, DWORD* transferred);
  // Whether the block's transfer still runs; safe without the lock or any handle.
  static bool Running(OVERLAPPED& overlapped);

 private:
  class LockedDriver;
  class Driver;
  class HelperDriver;
  using Lock = std::unique_lock<std::mutex>;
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

  // All below run with mutex_ held; those given the lock may release it for a while.
  // Whether the handle is open and the device there, checked again after calls into the back
  // end: one that met a hang-up fails the whole operation with the gone error, whatever the back
  // end answered. False with the last error set.
  bool Usable();
  // Usable() right after a pump, which ended with that look: no back-end call came since, so
  // the flags alone tell.
  bool UsableAsSeen();
  // The device is lost: what is in flight fails with the first loss's error, as does every
  // later call.
  void Lose(DWORD error);
  // Describes a configuration call to a back end that keeps a log of them.
  template <typename... Values>
  void Log(const char* format, Values... values);
  // Moves the device on: output (unless told not to transmit), input (unless told not to),
  // line events, reads, event wait.
  void Pump(Lock& lock, bool pullInput = true, bool pushOutput = true);
  // A waiting thread's turn after poll() reported `revents` (0: a deadline passed).
  void Progress(Lock& lock, short revents);
  void PullInput(Lock& lock);
  void TakeLineEvents();
  void CheckModemLines();
  void ServeReads();
  void ServeWrites(Lock& lock, bool transmit);
  // One call of the back end with the lock released, while `busy` keeps others from the same
  // direction. The back end stays while any such call runs (HandleClosed waits for them).
  template <class Call>
  ssize_t Unlocked(Lock& lock, bool& busy, Call call);
  void ServeEventWait();
  void Note(DWORD events);
  void Complete(OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD error, DWORD count);
  void FailAll(std::list<Transfer>& transfers, DWORD error);
  void FailEverything(DWORD error);
  // The block's outcome: TRUE with the count, FALSE with its error, or with `runningError` while
  // it still runs.
  static BOOL Outcome(OVERLAPPED* overlapped, DWORD* done, DWORD runningError);
  // Checks the arguments and marks the block pending; null with the last error set when the
  // transfer cannot start. Launch resets the caller's event if the transfer does not end at once.
  std::shared_ptr<Event> StartTransfer(const void* buffer, DWORD count, OVERLAPPED* overlapped);
  // `newNeed`: the transfer needs a side of the device (input or output) that no transfer in
  // flight needed before, so threads already waiting on the device must start watching it.
  BOOL Launch(Lock& lock, OVERLAPPED* overlapped, const std::shared_ptr<Event>& event, DWORD* done, bool pullInput,
              bool newNeed);
  WaitDriver::Need WhatToWaitFor();
  // A thread starts or stops carrying the device.
  void Carried(bool starts);
  // Wakes the helper, after a grace that lets a thread about to wait take the write on itself,
  // when a write is pending and no thread carries the device.
  void CarryWhatNobodyCarries();
  // What the helper waits for while it carries a write (the output side, and input arriving
  // meanwhile), else nothing.
  WaitDriver::Need HelperNeed();
  bool WatchLines() const;
  bool InputFlowControl() const;
  // Whether the queue takes input now (it does unless full under input flow control).
  bool TakesInput() const;
  DWORD StatusFlags();
  // How long a look at the device is skipped after it found no input or no room.
  Deadline::Clock::duration LookInterval() const;
  // Bytes the device's own queue still holds.
  DWORD DeviceOutput();
  // One character's time on the line at the current settings.
  Deadline::Clock::duration CharacterTime() const;

  std::mutex mutex_;
  std::shared_ptr<CommBackend> backend_;
  // A thread is in the back end's Transmit or Receive with the lock released; ioDone_ tells when
  // it is back.
  bool transmitting_ = false;
  bool receiving_ = false;
  std::condition_variable ioDone_;
  // Only the receiving thread uses it. A receive that fills it looks again at once, a shorter one
  // takes the device as emptied: a tty's line discipline hands over at most 4 KiB per read.
  std::array<BYTE, 4 * 1024> incoming_;
  std::shared_ptr<WaitDriver> driver_;
  std::shared_ptr<WaitDriver> helperDriver_;
  std::unique_ptr<OutputCarrier> helper_;
  // Threads carrying driver_ now.
  int carriers_ = 0;
  bool closed_ = false;
  bool gone_ = false;
  DWORD goneError_ = ERROR_DEVICE_NOT_CONNECTED;

  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  ByteRing input_{kDefaultQueueSize};
  DWORD errors_ = 0;
  DWORD mask_ = 0;
  // The mask went from some events to none, and no transfer, event wait or mask came since.
  bool watchEnded_ = false;
  DWORD history_ = 0;
  DWORD modemStatus_ = 0;
  bool xoffByHand_ = false;
  // A byte of TransmitCommChar may still wait to go out (the back end knows when it has left).
  bool immediate_ = false;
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
  std::optional<EventWait> eventWait_;
};

}  // namespace serial::platform
