#pragma once
// The texts of the component's settings: how StoreSettings writes them, how LoadSettings reads
// them back, and what selector controls show.
//
// Enumerations. Writing gives the member's text; a value that is no member gives empty text.
// Reading compares the text with each member's text, ASCII letters upper-cased on both sides,
// in member order, and takes the first member that matches; any other text gives the fallback.
//   TBaudRate        "Custom" "110" "300" "600" "1200" "2400" "4800" "9600" "14400" "19200"
//                    "38400" "56000" "57600" "115200" "128000" "256000"        fallback br9600
//   TStopBits        "1" "1.5" "2"                                      fallback sbOneStopBit
//   TDataBits        "5" "6" "7" "8"                                    fallback dbEight
//   TParityBits      "None" "Odd" "Even" "Mark" "Space"                 fallback prNone
//   TFlowControl     "Hardware" "Software" "None" "Custom"              fallback fcCustom
//   TDTRFlowControl  "Disable" "Enable" "Handshake"                     fallback dtrDisable
//   TRTSFlowControl  "Disable" "Enable" "Handshake" "Toggle"            fallback rtsDisable
//
// Yes/No: true is "Yes", false "No". Reading gives true only for "YES" in any ASCII letter case;
// every other text, the empty one included, is false.
//
// Characters (16-bit settings such as XonChar): codes 33 to 127 are written as the character
// itself, every other code as '#' and the code in decimal (XON is "#17", a blank "#32").
// Reading: empty text is code 0; a text of two or more characters that begins with '#' gives the
// low 8 bits of the integer after it, or code 0 when the rest is no integer; any other text
// ('#' alone included) gives its first character. The integer after '#' is read as
// TextToInteger (serial/framework/detail/TextValues.h) reads it: an optional sign and decimal digits
// within 32 bits signed, or "0x"/"0X" and up to 8 hexadecimal digits; so "#65", "#+65", "#0x41"
// and "#321" all give 'A', and "#-1" gives code 255. A code above 255 therefore does not survive a
// store and load unchanged.

#include "serial/ComTypes.h"
#include "serial/framework/String.h"

namespace serial {

String BaudRateText(TBaudRate BaudRate);
TBaudRate TextToBaudRate(const String& Text);
String StopBitsText(TStopBits StopBits);
TStopBits TextToStopBits(const String& Text);
String DataBitsText(TDataBits DataBits);
TDataBits TextToDataBits(const String& Text);
String ParityText(TParityBits Parity);
TParityBits TextToParity(const String& Text);
String FlowControlText(TFlowControl FlowControl);
TFlowControl TextToFlowControl(const String& Text);
String DTRControlText(TDTRFlowControl DTRControl);
TDTRFlowControl TextToDTRControl(const String& Text);
String RTSControlText(TRTSFlowControl RTSControl);
TRTSFlowControl TextToRTSControl(const String& Text);

String YesNoText(bool Value);
bool TextToYesNo(const String& Text);

String SettingCharText(Char Value);
Char TextToSettingChar(const String& Text);

}  // namespace serial
