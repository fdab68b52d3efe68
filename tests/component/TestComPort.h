#pragma once
// The component cannot open a device by itself yet: TTestComPort opens the virtual loop-back
// port and marks itself open by setting FHandle and FConnected the way opening the port will,
// so tests can drive the apply operations and read what reached the device from the port's
// call log. It also lets tests call the protected reporting and notification operations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/ComPort.h"
#include "serial/platform/Comm.h"
#include "serial/platform/Handles.h"
#include "serial/platform/devices/VirtualPorts.h"

namespace serial::testing_support {

class TTestComPort : public TComPort {
 public:
  using TComPort::TComPort;
  ~TTestComPort() override { CloseDevice(); }

  // Opens a fresh loop-back port; returns false when the device did not open.
  bool OpenDevice() {
    platform::VirtualPorts::RemoveAll();
    FHandle = platform::CreateFileW(u"\\\\.\\virtual:loopback", platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                                    nullptr, platform::OPEN_EXISTING, platform::FILE_FLAG_OVERLAPPED, 0);
    FConnected = FHandle != platform::INVALID_HANDLE_VALUE;
    return FConnected;
  }
  void CloseDevice() {
    if (FHandle != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(FHandle);
    FHandle = platform::INVALID_HANDLE_VALUE;
    FConnected = false;
  }

  using TCustomComPort::ApplyAllSettings;
  using TCustomComPort::ApplyLineSettings;
  using TCustomComPort::FireAfterClose;
  using TCustomComPort::FireAfterOpen;
  using TCustomComPort::FireBeforeClose;
  using TCustomComPort::FireBeforeOpen;
  using TCustomComPort::FireBreak;
  using TCustomComPort::FireCTSChange;
  using TCustomComPort::FireDSRChange;
  using TCustomComPort::FireError;
  using TCustomComPort::FireRing;
  using TCustomComPort::FireRLSDChange;
  using TCustomComPort::FireRx80Full;
  using TCustomComPort::FireRxBuf;
  using TCustomComPort::FireRxChar;
  using TCustomComPort::FireRxFlag;
  using TCustomComPort::FireTxEmpty;
  using TCustomComPort::NotifyLinksEvent;
  using TCustomComPort::NotifyLinksSignal;
  using TCustomComPort::NotifyLinksTxBuf;
  using TCustomComPort::RaiseComError;
};

// The loop-back port's calls since the last TakeLog.
inline std::vector<std::string> TakeLog() {
  auto control = platform::VirtualPorts::Control("loopback");
  std::vector<std::string> log = control->CallLog();
  control->ClearCallLog();
  return log;
}

// The value of one field in a logged call, such as "0x00002005" for "Flags".
inline std::string LoggedField(const std::string& call, const std::string& field) {
  const std::size_t start = call.find(field + "=");
  if (start == std::string::npos) return "<no " + field + ">";
  const std::size_t value = start + field.size() + 1;
  return call.substr(value, call.find_first_of(",)", value) - value);
}

}  // namespace serial::testing_support
