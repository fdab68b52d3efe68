/*
 * Checks the text forms of the serial settings: each enumeration's member texts and how they read
 * back in any letter case, with a fallback for each enumeration; the Yes/No flag texts; and
 * characters written as themselves or as "#" plus a decimal code, then read back. ExpectTable
 * handles one enumeration per call from a list of texts in member order. The last test writes and
 * reads every 8-bit code, tying the two character conversions together.
 */
#include "serial/ComSettingTexts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace serial {
namespace {

// Checks that member n is written as texts[n] and that the text reads back as member n in any
// ASCII letter case.
template <typename Enum>
void ExpectTable(String (*toText)(Enum), Enum (*toMember)(const String&), const std::vector<String>& texts) {
  for (std::size_t n = 0; n < texts.size(); ++n) {
    // Members are taken to be numbered 0, 1, 2 and so on in declaration order, so each list must
    // give its texts in that order.
    const auto member = static_cast<Enum>(n);
    EXPECT_EQ(toText(member), texts[n]) << "member " << n;
    String upper = texts[n];
    String lower = texts[n];
    // Only ASCII letters change case, by 32 code units: 'a' (97) becomes 'A' (65). Digits and '.'
    // stay as they are, so "1.5" is checked three times unchanged.
    for (Char& c : upper) c = (c >= u'a' && c <= u'z') ? static_cast<Char>(c - 32) : c;
    for (Char& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<Char>(c + 32) : c;
    EXPECT_EQ(toMember(texts[n]), member) << "member " << n;
    EXPECT_EQ(toMember(upper), member) << "member " << n;
    EXPECT_EQ(toMember(lower), member) << "member " << n;
  }
  // The value one past the last member, e.g. 16 for the baud rates, must write as an empty text.
  EXPECT_EQ(toText(static_cast<Enum>(texts.size())), u"") << "a value that is no member";
}

TEST(ComSettingTexts, EveryMemberHasItsTextAndReadsBackInAnyLetterCase) {
  ExpectTable<TBaudRate>(BaudRateText, TextToBaudRate,
                         {u"Custom", u"110", u"300", u"600", u"1200", u"2400", u"4800", u"9600", u"14400", u"19200",
                          u"38400", u"56000", u"57600", u"115200", u"128000", u"256000"});
  ExpectTable<TStopBits>(StopBitsText, TextToStopBits, {u"1", u"1.5", u"2"});
  ExpectTable<TDataBits>(DataBitsText, TextToDataBits, {u"5", u"6", u"7", u"8"});
  ExpectTable<TParityBits>(ParityText, TextToParity, {u"None", u"Odd", u"Even", u"Mark", u"Space"});
  ExpectTable<TFlowControl>(FlowControlText, TextToFlowControl, {u"Hardware", u"Software", u"None", u"Custom"});
  ExpectTable<TDTRFlowControl>(DTRControlText, TextToDTRControl, {u"Disable", u"Enable", u"Handshake"});
  ExpectTable<TRTSFlowControl>(RTSControlText, TextToRTSControl, {u"Disable", u"Enable", u"Handshake", u"Toggle"});
}

// Each reader has its own fallback, and a text must match whole: surrounding spaces are not
// trimmed.
TEST(ComSettingTexts, TextsThatMatchNoMemberGiveTheFallback) {
  EXPECT_EQ(TextToBaudRate(u"31"), br9600);
  EXPECT_EQ(TextToBaudRate(u""), br9600);
  EXPECT_EQ(TextToBaudRate(u" 9600"), br9600);
  EXPECT_EQ(TextToBaudRate(u"115200 "), br9600);
  EXPECT_EQ(TextToStopBits(u"1,5"), sbOneStopBit);
  EXPECT_EQ(TextToStopBits(u"2.0"), sbOneStopBit);
  EXPECT_EQ(TextToDataBits(u"9"), dbEight);
  EXPECT_EQ(TextToParity(u"Ｅven"), prNone) << "a full-width letter is not folded";
  EXPECT_EQ(TextToFlowControl(u"RTS/CTS"), fcCustom);
  EXPECT_EQ(TextToFlowControl(u""), fcCustom);
  EXPECT_EQ(TextToDTRControl(u"On"), dtrDisable);
  // The explicit length keeps the trailing NUL in the 7-unit text, so matching the first six units
  // alone is not enough.
  EXPECT_EQ(TextToRTSControl(String(u"Toggle\0", 7)), rtsDisable);
}

TEST(ComSettingTexts, YesNo) {
  EXPECT_EQ(YesNoText(true), u"Yes");
  EXPECT_EQ(YesNoText(false), u"No");
  // Only "yes" in some letter case reads as true; "1", "true" and a trailing space do not.
  for (const String text : {u"yes", u"Yes", u"YES", u"yEs"})
    EXPECT_TRUE(TextToYesNo(text)) << std::string(text.begin(), text.end());
  for (const String text : {u"1", u"true", u"Y", u"", u"No", u"yes ", u"ye"}) {
    EXPECT_FALSE(TextToYesNo(text)) << std::string(text.begin(), text.end());
  }
}

// Codes 33 to 127 are written as the character itself; 0 to 32 and 128 upwards are written as "#"
// plus the decimal code, e.g. 0x141 as "#321".
TEST(ComSettingTexts, CharactersAreWrittenAsThemselvesOrAsTheirCode) {
  const struct {
    Char code;
    String text;
  } cases[] = {{0, u"#0"},     {17, u"#17"},   {32, u"#32"},   {33, u"!"},       {u'#', u"#"},       {u'A', u"A"},
               {127, u"\x7f"}, {128, u"#128"}, {200, u"#200"}, {0x141, u"#321"}, {0xFFFF, u"#65535"}};
  for (const auto& c : cases) {
    EXPECT_EQ(SettingCharText(c.code), c.text) << "code " << int(c.code);
  }
}

// After "#", the number may carry a sign or a 0x prefix, and only its low 8 bits are kept: "#321"
// gives 321 − 256 = 65 = 'A', and "#-1" gives 255. Spaces, overflow or no digits give 0. A text
// without a leading number after "#", or "#" alone, gives its first unit whole, so "ł" keeps its
// code above 255.
TEST(ComSettingTexts, CharacterTextsReadAsTheirCode) {
  const struct {
    String text;
    Char code;
  } cases[] = {
      {u"", 0},      {u"#17", 17},   {u"#65", u'A'},  {u"#321", u'A'},      {u"#x", 0},       {u"#", u'#'},
      {u"AB", u'A'}, {u"A", u'A'},   {u"#+65", u'A'}, {u"#0x41", u'A'},     {u"#0X7f", 0x7F}, {u"#-1", 255},
      {u"#-256", 0}, {u"# 65", 0},   {u"#65 ", 0},    {u"#99999999999", 0}, {u"#0x", 0},      {u"##", 0},
      {u"ł", u'ł'},  {u"#255", 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToSettingChar(c.text), c.code) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ComSettingTexts, EveryCodeFrom0To255SurvivesWritingAndReading) {
  for (int code = 0; code <= 255; ++code) {
    EXPECT_EQ(TextToSettingChar(SettingCharText(static_cast<Char>(code))), code);
  }
  EXPECT_EQ(TextToSettingChar(SettingCharText(0x141)), 0x41) << "only the low 8 bits of a larger code come back";
}

}  // namespace
}  // namespace serial
