// The settings objects (parity, flow control, time-outs, buffer sizes): setters and Assign.
#include "serial/ComSettings.h"

#include "serial/CustomComPort.h"

namespace serial {

namespace {

// Stores a changed value; false when it equals the stored one.
template <typename T>
bool Store(T& field, T Value) {
  if (field == Value) return false;
  field = Value;
  return true;
}

}  // namespace

// Before AttachComPort, FComPort is null and a change is only stored. Parity and flow control both
// re-apply through ApplyLineSettings.
void TComParity::Changed() {
  if (FComPort != nullptr) FComPort->ApplyLineSettings();
}

// Every setter below uses the same compare-then-apply pattern.
void TComParity::SetBits(TParityBits Value) {
  if (Store(FBits, Value)) Changed();
}

void TComParity::SetCheck(bool Value) {
  if (Store(FCheck, Value)) Changed();
}

void TComParity::SetReplace(bool Value) {
  if (Store(FReplace, Value)) Changed();
}

void TComParity::SetReplaceChar(Char Value) {
  if (Store(FReplaceChar, Value)) Changed();
}

// Writing the fields directly, bypassing the setters, is what keeps Assign from applying anything
// to the destination's device.
void TComParity::AssignTo(TPersistent* Dest) const {
  auto* parity = dynamic_cast<TComParity*>(Dest);
  if (parity == nullptr) return TPersistent::AssignTo(Dest);
  parity->FBits = FBits;
  parity->FCheck = FCheck;
  parity->FReplace = FReplace;
  parity->FReplaceChar = FReplaceChar;
}

void TComFlowControl::Changed() {
  if (FComPort != nullptr) FComPort->ApplyLineSettings();
}

void TComFlowControl::SetOutCTSFlow(bool Value) {
  if (Store(FOutCTSFlow, Value)) Changed();
}

void TComFlowControl::SetOutDSRFlow(bool Value) {
  if (Store(FOutDSRFlow, Value)) Changed();
}

void TComFlowControl::SetControlDTR(TDTRFlowControl Value) {
  if (Store(FControlDTR, Value)) Changed();
}

void TComFlowControl::SetControlRTS(TRTSFlowControl Value) {
  if (Store(FControlRTS, Value)) Changed();
}

void TComFlowControl::SetXonXoffOut(bool Value) {
  if (Store(FXonXoffOut, Value)) Changed();
}

void TComFlowControl::SetXonXoffIn(bool Value) {
  if (Store(FXonXoffIn, Value)) Changed();
}

void TComFlowControl::SetDSRSensitivity(bool Value) {
  if (Store(FDSRSensitivity, Value)) Changed();
}

void TComFlowControl::SetTxContinueOnXoff(bool Value) {
  if (Store(FTxContinueOnXoff, Value)) Changed();
}

void TComFlowControl::SetXonChar(Char Value) {
  if (Store(FXonChar, Value)) Changed();
}

void TComFlowControl::SetXoffChar(Char Value) {
  if (Store(FXoffChar, Value)) Changed();
}

TFlowControl TComFlowControl::FlowControl() const {
  // OutDSRFlow, ControlDTR, DSRSensitivity, TxContinueOnXoff and the characters play no part. For
  // example, rtsHandshake with OutCTSFlow on and both XON/XOFF flags off is fcHardware whatever
  // ControlDTR holds.
  if (FControlRTS == rtsHandshake && FOutCTSFlow && !FXonXoffIn && !FXonXoffOut) return fcHardware;
  if (FControlRTS == rtsDisable && !FOutCTSFlow && FXonXoffIn && FXonXoffOut) return fcSoftware;
  if (FControlRTS == rtsDisable && !FOutCTSFlow && !FXonXoffIn && !FXonXoffOut) return fcNone;
  return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl Value) {
  if (Value != fcCustom) {
    // The four fields are reset first, then fcHardware or fcSoftware turns its own on, and fcNone
    // keeps the reset values. Reading FlowControl back then gives the value written.
    FControlRTS = rtsDisable;
    FOutCTSFlow = false;
    FXonXoffIn = false;
    FXonXoffOut = false;
    if (Value == fcHardware) {
      FControlRTS = rtsHandshake;
      FOutCTSFlow = true;
    } else if (Value == fcSoftware) {
      FXonXoffIn = true;
      FXonXoffOut = true;
    }
  }
  Changed();
}

// As with parity, the fields are copied directly, so the destination applies nothing even when its
// component is open.
void TComFlowControl::AssignTo(TPersistent* Dest) const {
  auto* flow = dynamic_cast<TComFlowControl*>(Dest);
  if (flow == nullptr) return TPersistent::AssignTo(Dest);
  flow->FOutCTSFlow = FOutCTSFlow;
  flow->FOutDSRFlow = FOutDSRFlow;
  flow->FControlDTR = FControlDTR;
  flow->FControlRTS = FControlRTS;
  flow->FXonXoffOut = FXonXoffOut;
  flow->FXonXoffIn = FXonXoffIn;
  flow->FDSRSensitivity = FDSRSensitivity;
  flow->FTxContinueOnXoff = FTxContinueOnXoff;
  flow->FXonChar = FXonChar;
  flow->FXoffChar = FXoffChar;
}

void TComTimeouts::Set(std::int32_t& field, std::int32_t Value) {
  // Time-outs re-apply through ApplyTimeoutSettings, apart from the line settings.
  if (Store(field, Value) && FComPort != nullptr) FComPort->ApplyTimeoutSettings();
}

void TComTimeouts::SetReadInterval(std::int32_t Value) { Set(FReadInterval, Value); }
void TComTimeouts::SetReadTotalMultiplier(std::int32_t Value) { Set(FReadTotalM, Value); }
void TComTimeouts::SetReadTotalConstant(std::int32_t Value) { Set(FReadTotalC, Value); }
void TComTimeouts::SetWriteTotalMultiplier(std::int32_t Value) { Set(FWriteTotalM, Value); }
void TComTimeouts::SetWriteTotalConstant(std::int32_t Value) { Set(FWriteTotalC, Value); }

void TComTimeouts::AssignTo(TPersistent* Dest) const {
  auto* timeouts = dynamic_cast<TComTimeouts*>(Dest);
  if (timeouts == nullptr) return TPersistent::AssignTo(Dest);
  timeouts->FReadInterval = FReadInterval;
  timeouts->FReadTotalM = FReadTotalM;
  timeouts->FReadTotalC = FReadTotalC;
  timeouts->FWriteTotalM = FWriteTotalM;
  timeouts->FWriteTotalC = FWriteTotalC;
}

void TComBuffer::Set(std::int32_t& field, std::int32_t Value) {
  // Store compares the unrounded value, so writing 1025 over a stored 1024 passes the test, rounds
  // back to 1024 and still re-applies.
  if (!Store(field, Value)) return;
  // Drivers take even queue sizes.
  if (field % 2 == 1) --field;
  if (FComPort != nullptr) FComPort->ApplyBufferSettings();
}

void TComBuffer::SetInputSize(std::int32_t Value) { Set(FInputSize, Value); }
void TComBuffer::SetOutputSize(std::int32_t Value) { Set(FOutputSize, Value); }

void TComBuffer::AssignTo(TPersistent* Dest) const {
  auto* buffer = dynamic_cast<TComBuffer*>(Dest);
  if (buffer == nullptr) return TPersistent::AssignTo(Dest);
  // Both sizes are copied as stored, already rounded, without ApplyBufferSettings.
  buffer->FInputSize = FInputSize;
  buffer->FOutputSize = FOutputSize;
}

}  // namespace serial
