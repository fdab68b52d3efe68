// The failure codes' texts and EComPort, as RaiseComError reports them.
#include "serial/ComExceptions.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "serial/framework/detail/TextValues.h"
#include "serial/platform/detail/ErrorText.h"

namespace serial {

namespace {

// Entry n - 1 is the text of failure code n, in the order of TComExceptions.
constexpr std::array<std::u16string_view, 24> ComErrorTexts = {
    u"Unable to open com port",
    u"WriteFile function failed",
    u"ReadFile function failed",
    u"Invalid Async parameter",
    u"PurgeComm function failed",
    u"Unable to get async status",
    u"SetCommState function failed",
    u"SetCommTimeouts failed",
    u"SetupComm function failed",
    u"ClearCommError function failed",
    u"GetCommModemStatus function failed",
    u"EscapeCommFunction function failed",
    u"TransmitCommChar function failed",
    u"Cannot set property while connected",
    u"EnumPorts function failed",
    u"Failed to store settings",
    u"Failed to load settings",
    u"Link (un)registration failed",
    u"Cannot change led state if ComPort is selected",
    u"Cannot wait for event if event thread is created",
    u"WaitForEvent method failed",
    u"A component is linked to OnRxBuf event",
    u"Registry error",
    u"Port Not Open",
};

}  // namespace

// Maps code 24 to index 23, "Port Not Open". Codes 0, negative codes and codes above 24 give empty
// text rather than an out-of-range read.
String ComErrorText(std::int32_t Code) {
  if (Code < 1 || Code > static_cast<std::int32_t>(ComErrorTexts.size())) return {};
  return String(ComErrorTexts[static_cast<std::size_t>(Code - 1)]);
}

String WinErrorMessage(std::int64_t WinCode) {
  String text = platform::SystemErrorText(static_cast<platform::DWORD>(WinCode));
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return u"System Error.  Code: " + IntegerText(WinCode) + u".\r\n" + text;
}

EComPort::EComPort(String message, std::int32_t ACode, std::int32_t AWinCode)
    : Exception(std::move(message)), FWinCode(AWinCode), FCode(ACode) {}

// For example, code 1 with AWinCode 5 gives "Unable to open com port (Error: 5)".
EComPort EComPort::Create(std::int32_t ACode, std::int32_t AWinCode) {
  return EComPort(ComErrorText(ACode) + u" (Error: " + IntegerText(AWinCode) + u")", ACode, AWinCode);
}

// WinCode -1 marks a failure that has no operating-system error.
EComPort EComPort::CreateNoWinCode(std::int32_t ACode) { return EComPort(ComErrorText(ACode), ACode, -1); }

}  // namespace serial
