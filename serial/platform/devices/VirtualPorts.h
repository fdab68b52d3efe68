#pragma once
// The process's virtual ports, by the name that follows "virtual:":
//   loopback      a loop-back plug: TX to RX, RTS to CTS, DTR to DSR and DCD (RLSD)
//   pair/NAME/a   one end of a null-modem pair; pair/NAME/b is the other end. Each end's TX goes
//   pair/NAME/b   to the other's RX, RTS to the other's CTS, DTR to the other's DSR and DCD.
//                 NAME is 1 to 64 letters, digits, '_' or '-'.
// Like hardware, a port exists from its first reference (an open or a Control) on and keeps its
// settings and test settings across opens. Bytes take their line time at the sending end's
// settings unless the wire is in instant mode (see VirtualUart.h for the line model).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/platform/devices/CommBackend.h"

namespace serial::platform {

class VirtualWire;

// Opens a virtual port for one opener at a time. Null with the last error
// ERROR_FILE_NOT_FOUND (not a virtual port name, or the port is unplugged),
// ERROR_ACCESS_DENIED (another opener has it) or the error of a failed descriptor. Destroying
// the back end closes the port: its RTS and DTR read as off at the other end, bytes sent to it
// are lost, and the next open may take it.
std::unique_ptr<CommBackend> OpenVirtualDevice(const std::string& name);

// The test side of one virtual port, for tests, benchmarks and the demo. Every call works
// whether the port is open or not; a change an open end should see wakes its waiting threads
// and calls its engine's activity sink (from the calling thread, after the port's lock is
// released: call none of these while holding a lock that the sink needs).
class VirtualPortControl {
 public:
  // Instant mode, for the whole wire (both ends of a pair): bytes arrive as they are sent,
  // the FIFO never fills, and a sender waits only while 64 KiB are pending at the receiver.
  // Off by default.
  void SetInstant(bool instant);
  // The ring indicator input of this end: MS_RING_ON while raised.
  void RaiseRing(bool raised);
  // Forces this end's DCD (RLSD) input on while set; off, DCD follows the wired DTR again.
  void SetDcd(bool forced);
  // Each is reported once by this end's next TakeLineErrors (CE_FRAME, CE_RXPARITY,
  // CE_OVERRUN, CE_BREAK), even if the end opens only later.
  void InjectFramingError();
  void InjectParityError();
  void InjectOverrun();
  void InjectBreak();
  // The bytes arrive at this end's receiver at once (lost while it is closed; beyond the
  // 64 KiB backlog lost with CE_OVERRUN).
  void InjectReceived(std::span<const BYTE> bytes);
  // The device is gone: the open back end fails every call with ERROR_DEVICE_NOT_CONNECTED
  // and reports Gone(); opens fail with ERROR_FILE_NOT_FOUND until Replug.
  void Unplug();
  void Replug();
  // Whether a back end has this end open.
  bool IsOpen() const;
  // The engine's calls on this end, as it described them, oldest first (the last 4096),
  // kept across opens.
  std::vector<std::string> CallLog() const;
  void ClearCallLog();

 private:
  friend class VirtualPorts;
  VirtualPortControl(std::shared_ptr<VirtualWire> wire, int end) : wire_(std::move(wire)), end_(end) {}
  void InjectError(DWORD error);

  std::shared_ptr<VirtualWire> wire_;
  int end_;
};

class VirtualPorts {
 public:
  // The test side of a port, making the port if it does not exist yet. Nothing for a name
  // that is not a virtual port.
  static std::optional<VirtualPortControl> Control(const std::string& name);
  // Forgets every port that no back end has open (for a pair: neither end), with its settings,
  // test settings and call log; the next reference makes it afresh. Open ports stay as they are
  // and are forgotten by a later call once closed. A control taken before keeps working on the
  // port it was taken for, even when that port is forgotten.
  static void RemoveAll();
};

}  // namespace serial::platform
