// TCustomComPort's settings: setters, the update bracket, application to the device, RaiseComError.
#include "serial/CustomComPort.h"

#include <array>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/Comm.h"

namespace serial {

namespace {

using namespace platform;

// The device rate of each TBaudRate member; brCustom takes CustomBaudRate instead.
constexpr std::array<DWORD, 16> kBaudRates = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                              14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Only the low 8 bits of a character reach the device.
char DeviceChar(Char c) { return static_cast<char>(static_cast<BYTE>(c & 0xFF)); }

}  // namespace

// Each simple setter returns early on an equal value, so reassigning the same setting never calls
// the device. Otherwise the field changes first, and ApplyLineSettings then sends the whole line
// state, or does nothing while CanApply is false.
void TCustomComPort::SetBaudRate(TBaudRate Value) {
  if (Value == FBaudRate) return;
  FBaudRate = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetCustomBaudRate(std::int32_t Value) {
  if (Value == FCustomBaudRate) return;
  FCustomBaudRate = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetStopBits(TStopBits Value) {
  if (Value == FStopBits) return;
  FStopBits = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetDataBits(TDataBits Value) {
  if (Value == FDataBits) return;
  FDataBits = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetDiscardNull(bool Value) {
  if (Value == FDiscardNull) return;
  FDiscardNull = Value;
  ApplyLineSettings();
}

void TCustomComPort::SetEventChar(Char Value) {
  if (Value == FEventChar) return;
  FEventChar = Value;
  ApplyLineSettings();
}

// Unlike the simple setters, this always applies, since no comparison is made before Assign copies
// the object.
void TCustomComPort::SetParity(const TComParity& Value) {
  FParity->Assign(&Value);
  ApplyLineSettings();
}

void TCustomComPort::SetFlowControl(const TComFlowControl& Value) {
  FFlowControl->Assign(&Value);
  ApplyLineSettings();
}

void TCustomComPort::SetTimeouts(const TComTimeouts& Value) {
  FTimeouts->Assign(&Value);
  ApplyTimeoutSettings();
}

void TCustomComPort::SetBuffer(const TComBuffer& Value) {
  FBuffer->Assign(&Value);
  ApplyBufferSettings();
}

// True while the port is not connected, or while the component is loading or being designed. Only
// then may the properties guarded by this check change.
bool TCustomComPort::MayChangeFixedProperty() const {
  const TComponentState state = ComponentState();
  return !FConnected || state.Contains(csLoading) || state.Contains(csDesigning);
}

void TCustomComPort::SetTriggersOnRxChar(bool Value) {
  if (FHasLink) RaiseComError(ComErrorCode(CE_HasLink), 0);
  FTriggersOnRxChar = Value;
}

void TCustomComPort::SetEventThreadPriority(TThreadPriority Value) {
  if (Value == FEventThreadPriority) return;
  // With an OnException hook that does not throw, RaiseComError returns and the value stays as it
  // was.
  if (!MayChangeFixedProperty()) return RaiseComError(ComErrorCode(CE_ConnChangeProp), 0);
  FEventThreadPriority = Value;
}

void TCustomComPort::SetSyncMethod(TSyncMethod Value) {
  if (Value == FSyncMethod) return;
  if (!MayChangeFixedProperty()) return RaiseComError(ComErrorCode(CE_ConnChangeProp), 0);
  FSyncMethod = Value;
}

void TCustomComPort::BeginUpdate() { ++FUpdateCount; }

// A call at zero is ignored. Only the outermost EndUpdate applies, and it decrements first, so
// CanApply sees a count of zero.
void TCustomComPort::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) ApplyAllSettings();
}

bool TCustomComPort::CanApply() const {
  const TComponentState state = ComponentState();
  return FConnected && FUpdateCount == 0 && !state.Contains(csDesigning) && !state.Contains(csLoading);
}

// Buffer sizes reach the device before the line state, whose XonLim and XoffLim are derived from
// InputSize. Each step checks CanApply itself.
void TCustomComPort::ApplyAllSettings() {
  ApplyBufferSettings();
  ApplyLineSettings();
  ApplyTimeoutSettings();
}

void TCustomComPort::ApplyLineSettings() {
  if (!CanApply()) return;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  // Fixed rates come from kBaudRates, indexed by the enum. For example, br115200 is member 13,
  // giving 115200.
  dcb.BaudRate = FBaudRate == brCustom ? static_cast<DWORD>(FCustomBaudRate) : kBaudRates[FBaudRate];
  const bool errorChar = FParity->Check() && FParity->Replace();
  DWORD flags = DCB_fBinary;
  if (FParity->Check()) flags |= DCB_fParity;
  if (FFlowControl->OutCTSFlow()) flags |= DCB_fOutxCtsFlow;
  if (FFlowControl->OutDSRFlow()) flags |= DCB_fOutxDsrFlow;
  // TDTRFlowControl's members 0 to 2 fill the two-bit DTR control field at bit 4, in the device's
  // disable, enable and handshake order. TRTSFlowControl's 0 to 3 fill the RTS field at bit 12 the
  // same way.
  flags |= static_cast<DWORD>(FFlowControl->ControlDTR()) << 4;
  if (FFlowControl->DSRSensitivity()) flags |= DCB_fDsrSensitivity;
  if (FFlowControl->TxContinueOnXoff()) flags |= DCB_fTXContinueOnXoff;
  if (FFlowControl->XonXoffOut()) flags |= DCB_fOutX;
  if (FFlowControl->XonXoffIn()) flags |= DCB_fInX;
  if (errorChar) flags |= DCB_fErrorChar;
  if (FDiscardNull) flags |= DCB_fNull;
  flags |= static_cast<DWORD>(FFlowControl->ControlRTS()) << 12;
  dcb.Flags = flags;
  // The limits keep only the low 16 bits of a quarter of the input queue.
  dcb.XonLim = static_cast<WORD>(FBuffer->InputSize() / 4);
  dcb.XoffLim = dcb.XonLim;
  // dbFive is 0, so the byte size runs from 5 to 8. Parity and stop bits are passed as their enum
  // numbers, which follow the device's own order.
  dcb.ByteSize = static_cast<BYTE>(5 + FDataBits);
  dcb.Parity = static_cast<BYTE>(FParity->Bits());
  dcb.StopBits = static_cast<BYTE>(FStopBits);
  dcb.XonChar = DeviceChar(FFlowControl->XonChar());
  dcb.XoffChar = DeviceChar(FFlowControl->XoffChar());
  // The replacement character is sent only when parity is checked and replacement is on. Otherwise
  // ErrorChar is 0 and fErrorChar is clear.
  dcb.ErrorChar = errorChar ? DeviceChar(FParity->ReplaceChar()) : 0;
  dcb.EvtChar = DeviceChar(FEventChar);
  if (!SetCommState(FHandle, &dcb)) RaiseComError(ComErrorCode(CE_SetStateFailed), GetLastError());
}

// Maps -1 to MAXDWORD. Every other value is cast unchanged.
DWORD TCustomComPort::TimeoutToDevice(std::int32_t Value) { return Value == -1 ? MAXDWORD : static_cast<DWORD>(Value); }

void TCustomComPort::ApplyTimeoutSettings() {
  if (!CanApply()) return;
  // The initialiser follows COMMTIMEOUTS' field order: read interval, read multiplier, read
  // constant, write multiplier, write constant.
  const COMMTIMEOUTS timeouts{
      TimeoutToDevice(FTimeouts->ReadInterval()), TimeoutToDevice(FTimeouts->ReadTotalMultiplier()),
      TimeoutToDevice(FTimeouts->ReadTotalConstant()), TimeoutToDevice(FTimeouts->WriteTotalMultiplier()),
      TimeoutToDevice(FTimeouts->WriteTotalConstant())};
  if (!SetCommTimeouts(FHandle, &timeouts)) RaiseComError(ComErrorCode(CE_TimeoutsFailed), GetLastError());
}

void TCustomComPort::ApplyBufferSettings() {
  if (!CanApply()) return;
  if (!SetupComm(FHandle, static_cast<DWORD>(FBuffer->InputSize()), static_cast<DWORD>(FBuffer->OutputSize()))) {
    RaiseComError(ComErrorCode(CE_SetupComFailed), GetLastError());
  }
}

// Without a hook this throws EComPort, carrying the Windows code only when it is positive. With a
// hook it calls the hook and returns, so callers continue after it.
void TCustomComPort::RaiseComError(std::uint16_t Code, std::int64_t WinCode) {
  if (!FOnException) {
    if (WinCode > 0) throw EComPort::Create(Code, static_cast<std::int32_t>(WinCode));
    throw EComPort::CreateNoWinCode(Code);
  }
  const String WinMessage = WinCode > 0 ? WinErrorMessage(WinCode) : String();
  // A copy, so that a hook which replaces OnException is not destroyed while it runs.
  const TComExceptionEvent hook = FOnException;
  // Code n is passed to the hook as TComExceptions member n - 1.
  hook(this, static_cast<TComExceptions>(Code - 1), ComErrorText(Code), WinCode, WinMessage);
}

}  // namespace serial
