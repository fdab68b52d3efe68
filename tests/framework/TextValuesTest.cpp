/*
 * Checks the text helpers: integer formatting, strict parsing of signed decimal or 0x hexadecimal
 * into 32 bits, and case folding limited to ASCII letters.
 */
#include "serial/framework/detail/TextValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace serial {
namespace {

TEST(TextValues, IntegerText) {
  EXPECT_EQ(IntegerText(0), u"0");
  EXPECT_EQ(IntegerText(-1), u"-1");
  EXPECT_EQ(IntegerText(-2147483648LL), u"-2147483648");
  // IntegerText prints values beyond 32 bits whole; 4294967383 is not wrapped.
  EXPECT_EQ(IntegerText(4294967383LL), u"4294967383");
}

TEST(TextValues, TextToIntegerTakesSignedDecimalOrHexadecimalWithin32Bits) {
  // Hexadecimal is read as 32 unsigned bits, so 0xFFFFFFFF gives -1 and 0x80000000 the lowest int.
  // A sign before 0x, blanks, trailing text and non-ASCII digits all give nullopt.
  const struct {
    String text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {u"0", 0},
      {u"42", 42},
      {u"+42", 42},
      {u"-42", -42},
      {u"007", 7},
      {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1},
      {u"2147483648", std::nullopt},
      {u"-2147483649", std::nullopt},
      {u"99999999999999999999999", std::nullopt},
      {u"0x1F", 31},
      {u"0Xff", 255},
      {u"0xFFFFFFFF", -1},
      {u"0x80000000", -2147483647 - 1},
      {u"0x100000000", std::nullopt},
      {u"0x", std::nullopt},
      {u"0xG", std::nullopt},
      {u"-0x10", std::nullopt},
      {u"", std::nullopt},
      {u"-", std::nullopt},
      {u"+", std::nullopt},
      {u" 1", std::nullopt},
      {u"1 ", std::nullopt},
      {u"12abc", std::nullopt},
      {u"1.5", std::nullopt},
      {u"\uFF11", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(TextValues, SameAsciiTextFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameAsciiText(u"HKEY_Local_Machine", u"HKEY_LOCAL_MACHINE"));
  EXPECT_TRUE(SameAsciiText(u"", u""));
  EXPECT_FALSE(SameAsciiText(u"ABC", u"ABCD"));
  EXPECT_FALSE(SameAsciiText(u"ą", u"Ą"));
  // '@' and '`' differ by the same 0x20 as case pairs, but they are not letters, so they must not
  // fold; '[' and '{' likewise.
  EXPECT_FALSE(SameAsciiText(u"@", u"`"));
  EXPECT_FALSE(SameAsciiText(u"[", u"{"));
}

}  // namespace
}  // namespace serial
