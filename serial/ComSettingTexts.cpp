// The settings' members as texts and back, as stored settings and setup dialogs show them.
#include "serial/ComSettingTexts.h"

#include <array>
#include <string_view>

#include "serial/framework/detail/TextValues.h"

namespace serial {

namespace {

// The texts of an enumeration's members in member order, and the member that any other text reads as.
template <typename Enum, std::size_t Count>
struct TextTable {
  // A text's position is the member's numeric value, so the order must follow the enumeration's.
  std::array<std::u16string_view, Count> texts;
  Enum fallback;

  String Text(Enum member) const {
    const auto index = static_cast<std::size_t>(member);
    // The index is checked against Count before the table is read.
    return index < Count ? String(texts[index]) : String();
  }
  Enum Member(const String& text) const {
    for (std::size_t index = 0; index < Count; ++index) {
      // For example, "even" matches index 2 of the parity table, and "8N1" matches nothing and
      // gives the fallback.
      if (SameAsciiText(text, texts[index])) return static_cast<Enum>(index);
    }
    return fallback;
  }
};

// "Custom" sits at index 0, so "9600" gives member 7, and so does any unknown text, through
// br9600.
constexpr TextTable<TBaudRate, 16> kBaudRates{
    {u"Custom", u"110", u"300", u"600", u"1200", u"2400", u"4800", u"9600", u"14400", u"19200", u"38400", u"56000",
     u"57600", u"115200", u"128000", u"256000"},
    br9600};
constexpr TextTable<TStopBits, 3> kStopBits{{u"1", u"1.5", u"2"}, sbOneStopBit};
constexpr TextTable<TDataBits, 4> kDataBits{{u"5", u"6", u"7", u"8"}, dbEight};
constexpr TextTable<TParityBits, 5> kParity{{u"None", u"Odd", u"Even", u"Mark", u"Space"}, prNone};
// Unlike the other tables, an unknown flow-control text reads as fcCustom, and SetFlowControl
// leaves the four handshake fields unchanged for it.
constexpr TextTable<TFlowControl, 4> kFlowControl{{u"Hardware", u"Software", u"None", u"Custom"}, fcCustom};
constexpr TextTable<TDTRFlowControl, 3> kDTRControl{{u"Disable", u"Enable", u"Handshake"}, dtrDisable};
constexpr TextTable<TRTSFlowControl, 4> kRTSControl{{u"Disable", u"Enable", u"Handshake", u"Toggle"}, rtsDisable};

}  // namespace

String BaudRateText(TBaudRate BaudRate) { return kBaudRates.Text(BaudRate); }
TBaudRate TextToBaudRate(const String& Text) { return kBaudRates.Member(Text); }
String StopBitsText(TStopBits StopBits) { return kStopBits.Text(StopBits); }
TStopBits TextToStopBits(const String& Text) { return kStopBits.Member(Text); }
String DataBitsText(TDataBits DataBits) { return kDataBits.Text(DataBits); }
TDataBits TextToDataBits(const String& Text) { return kDataBits.Member(Text); }
String ParityText(TParityBits Parity) { return kParity.Text(Parity); }
TParityBits TextToParity(const String& Text) { return kParity.Member(Text); }
String FlowControlText(TFlowControl FlowControl) { return kFlowControl.Text(FlowControl); }
TFlowControl TextToFlowControl(const String& Text) { return kFlowControl.Member(Text); }
String DTRControlText(TDTRFlowControl DTRControl) { return kDTRControl.Text(DTRControl); }
TDTRFlowControl TextToDTRControl(const String& Text) { return kDTRControl.Member(Text); }
String RTSControlText(TRTSFlowControl RTSControl) { return kRTSControl.Text(RTSControl); }
TRTSFlowControl TextToRTSControl(const String& Text) { return kRTSControl.Member(Text); }

String YesNoText(bool Value) { return Value ? u"Yes" : u"No"; }
// "Yes" and "yes" read true; "Y", "1" and "True" read false.
bool TextToYesNo(const String& Text) { return SameAsciiText(Text, u"YES"); }

String SettingCharText(Char Value) {
  // Code 0 is written "#0" and 128 is written "#128".
  if (Value >= 33 && Value <= 127) return String(1, Value);
  return u"#" + IntegerText(Value);
}

Char TextToSettingChar(const String& Text) {
  if (Text.empty()) return 0;
  if (Text.size() >= 2 && Text[0] == u'#') {
    const auto code = TextToInteger(std::u16string_view(Text).substr(1));
    // "#256" gives code 0, because only the low 8 bits of the integer survive.
    return code ? static_cast<Char>(static_cast<std::uint32_t>(*code) & 0xFF) : Char{0};
  }
  // Only the first character counts: "AB" reads as 'A'.
  return Text[0];
}

}  // namespace serial
