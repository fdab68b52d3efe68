#pragma once
// The component's failures: numbered codes 1 to 24 with fixed English texts, and the exception
// that carries a code with the operating-system error that came with it.

#include <cstdint>
#include <functional>

#include "serial/framework/Exception.h"
#include "serial/framework/Object.h"
#include "serial/framework/String.h"

namespace serial {

// The failure of code n is the member of ordinal n - 1 (ComErrorCode).
enum TComExceptions : std::uint8_t {
  CE_OpenFailed,
  CE_WriteFailed,
  CE_ReadFailed,
  CE_InvalidAsync,
  CE_PurgeFailed,
  CE_AsyncCheck,
  CE_SetStateFailed,
  CE_TimeoutsFailed,
  CE_SetupComFailed,
  CE_ClearComFailed,
  CE_ModemStatFailed,
  CE_EscapeComFailed,
  CE_TransmitFailed,
  CE_ConnChangeProp,
  CE_EnumPortsFailed,
  CE_StoreFailed,
  CE_LoadFailed,
  CE_RegFailed,
  CE_LedStateFailed,
  CE_ThreadCreated,
  CE_WaitFailed,
  CE_HasLink,
  CE_RegError,
  CEPortNotOpen
};

// The failure code (1 to 24) of a member.
constexpr std::uint16_t ComErrorCode(TComExceptions failure) { return static_cast<std::uint16_t>(failure + 1); }

// The fixed text of failure code 1 to 24; empty for any other code.
String ComErrorText(std::int32_t Code);

// The operating system's text for an error, framed for reports:
// "System Error.  Code: <code>.\r\n<text>", the text without trailing blanks, control
// characters and full stops. Only the low 32 bits of the code name the error.
String WinErrorMessage(std::int64_t WinCode);

// Takes a failure in place of an exception: the component, the failure, its text, the
// operating-system error as reported (0 or below: none) and that error's text (empty when none).
using TComExceptionEvent =
    std::function<void(TObject* Sender, TComExceptions TComException, const String& ComportMessage,
                       std::int64_t WinError, const String& WinMessage)>;

class EComPort : public Exception {
 public:
  // Code with an OS error; the message is the code's text + " (Error: <AWinCode>)".
  static EComPort Create(std::int32_t ACode, std::int32_t AWinCode);
  // Code without an OS error (WinCode -1); the message is the code's text alone.
  static EComPort CreateNoWinCode(std::int32_t ACode);

  std::int32_t Code() const { return FCode; }
  // The operating-system error; -1 when the failure has none.
  std::int32_t WinCode() const { return FWinCode; }

 private:
  EComPort(String message, std::int32_t ACode, std::int32_t AWinCode);

  std::int32_t FWinCode;
  std::int32_t FCode;
};

}  // namespace serial
