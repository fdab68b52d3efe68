#pragma once
// The component's four groups of settings. A setter stores a changed value and has the owning
// component re-apply the whole group to an open device; an equal value changes nothing.
// Assign copies every value of another object of the same class without applying anything;
// any other source (or none) throws EConvertError and copies nothing.

#include <cstdint>

#include "serial/ComTypes.h"
#include "serial/framework/Persistent.h"
#include "serial/framework/String.h"

namespace serial {

class TCustomComPort;

// Parity generated and checked.
class TComParity : public TPersistent {
 public:
  TComParity() = default;
  // Records the owning component; only the component's constructor calls it.
  void AttachComPort(TCustomComPort* AComPort) { FComPort = AComPort; }

  TParityBits Bits() const { return FBits; }
  void SetBits(TParityBits Value);
  // The device checks the parity of received bytes.
  bool Check() const { return FCheck; }
  void SetCheck(bool Value);
  // Bytes with a parity error are replaced by ReplaceChar; only together with Check.
  bool Replace() const { return FReplace; }
  void SetReplace(bool Value);
  // Only the low 8 bits reach the device.
  Char ReplaceChar() const { return FReplaceChar; }
  void SetReplaceChar(Char Value);

  String ClassName() const override { return u"TComParity"; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  void Changed();

  TCustomComPort* FComPort = nullptr;
  TParityBits FBits = prNone;
  bool FCheck = false;
  bool FReplace = false;
  Char FReplaceChar = 0;
};

// Handshake settings.
class TComFlowControl : public TPersistent {
 public:
  TComFlowControl() = default;
  void AttachComPort(TCustomComPort* AComPort) { FComPort = AComPort; }

  // Output waits for CTS / for DSR.
  bool OutCTSFlow() const { return FOutCTSFlow; }
  void SetOutCTSFlow(bool Value);
  bool OutDSRFlow() const { return FOutDSRFlow; }
  void SetOutDSRFlow(bool Value);
  TDTRFlowControl ControlDTR() const { return FControlDTR; }
  void SetControlDTR(TDTRFlowControl Value);
  TRTSFlowControl ControlRTS() const { return FControlRTS; }
  void SetControlRTS(TRTSFlowControl Value);
  // Output obeys XON/XOFF from the peer.
  bool XonXoffOut() const { return FXonXoffOut; }
  void SetXonXoffOut(bool Value);
  // The device sends XON/XOFF to the peer.
  bool XonXoffIn() const { return FXonXoffIn; }
  void SetXonXoffIn(bool Value);
  // Received bytes are ignored while DSR is low.
  bool DSRSensitivity() const { return FDSRSensitivity; }
  void SetDSRSensitivity(bool Value);
  // Transmission goes on after the device sent XOFF.
  bool TxContinueOnXoff() const { return FTxContinueOnXoff; }
  void SetTxContinueOnXoff(bool Value);
  // Only the low 8 bits of the characters reach the device.
  Char XonChar() const { return FXonChar; }
  void SetXonChar(Char Value);
  Char XoffChar() const { return FXoffChar; }
  void SetXoffChar(Char Value);

  // The usual handshakes over ControlRTS, OutCTSFlow, XonXoffIn and XonXoffOut; fcCustom for
  // any other mix. Writing fcHardware, fcSoftware or fcNone sets those four and nothing else;
  // fcCustom changes nothing. Every write re-applies, even of the value already read.
  TFlowControl FlowControl() const;
  void SetFlowControl(TFlowControl Value);

  String ClassName() const override { return u"TComFlowControl"; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  void Changed();

  TCustomComPort* FComPort = nullptr;
  bool FOutCTSFlow = false;
  bool FOutDSRFlow = false;
  TDTRFlowControl FControlDTR = dtrDisable;
  TRTSFlowControl FControlRTS = rtsDisable;
  bool FXonXoffOut = false;
  bool FXonXoffIn = false;
  bool FDSRSensitivity = false;
  bool FTxContinueOnXoff = false;
  Char FXonChar = 17;
  Char FXoffChar = 19;
};

// Transfer time-outs in milliseconds, as the device's COMMTIMEOUTS takes them; -1 stands for
// MAXDWORD and other negative values reach the device as their 32 bits.
class TComTimeouts : public TPersistent {
 public:
  TComTimeouts() = default;
  void AttachComPort(TCustomComPort* AComPort) { FComPort = AComPort; }

  std::int32_t ReadInterval() const { return FReadInterval; }
  void SetReadInterval(std::int32_t Value);
  std::int32_t ReadTotalMultiplier() const { return FReadTotalM; }
  void SetReadTotalMultiplier(std::int32_t Value);
  std::int32_t ReadTotalConstant() const { return FReadTotalC; }
  void SetReadTotalConstant(std::int32_t Value);
  std::int32_t WriteTotalMultiplier() const { return FWriteTotalM; }
  void SetWriteTotalMultiplier(std::int32_t Value);
  std::int32_t WriteTotalConstant() const { return FWriteTotalC; }
  void SetWriteTotalConstant(std::int32_t Value);

  String ClassName() const override { return u"TComTimeouts"; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  void Set(std::int32_t& field, std::int32_t Value);

  TCustomComPort* FComPort = nullptr;
  std::int32_t FReadInterval = -1;
  std::int32_t FReadTotalM = 0;
  std::int32_t FReadTotalC = 0;
  std::int32_t FWriteTotalM = 100;
  std::int32_t FWriteTotalC = 1000;
};

// Driver queue sizes in bytes. A positive odd size is stored one lower (1025 as 1024); a
// negative size is stored as given.
class TComBuffer : public TPersistent {
 public:
  TComBuffer() = default;
  void AttachComPort(TCustomComPort* AComPort) { FComPort = AComPort; }

  std::int32_t InputSize() const { return FInputSize; }
  void SetInputSize(std::int32_t Value);
  std::int32_t OutputSize() const { return FOutputSize; }
  void SetOutputSize(std::int32_t Value);

  String ClassName() const override { return u"TComBuffer"; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  void Set(std::int32_t& field, std::int32_t Value);

  TCustomComPort* FComPort = nullptr;
  std::int32_t FInputSize = 1024;
  std::int32_t FOutputSize = 1024;
};

}  // namespace serial
