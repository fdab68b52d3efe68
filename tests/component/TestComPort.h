#pragma once
// A component on the virtual loop-back port for the tests of settings, failures and links: it
// opens without an event thread, so the port's call log holds only what a test makes, and lets
// tests call the protected reporting and notification operations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/ComPort.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Handles.h"
#include "serial/platform/devices/VirtualPorts.h"

namespace serial::testing_support {

class TTestComPort : public TComPort {
 public:
  using TComPort::TComPort;
  // Closes before the test's members go: the hook of a test often records into one of them.
  ~TTestComPort() override {
    SetOnException(nullptr);
    try {
      Close();
    } catch (const std::exception&) {
    }
  }

  // Opens a fresh loop-back port with no events; returns false when the device did not open.
  bool OpenDevice() {
    platform::VirtualPorts::RemoveAll();
    SetPort(u"virtual:loopback");
    SetEvents({});
    try {
      Open();
    } catch (const std::exception&) {
      return false;
    }
    return Connected();
  }
  void CloseDevice() { Close(); }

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
