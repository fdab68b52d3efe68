#pragma once
// Small conversions of the framework's text that stored settings rely on: integers as text,
// UTF-8, and comparison that ignores the case of ASCII letters only (the same in every locale).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/framework/String.h"

namespace serial {

// The value in decimal, with a leading '-' when negative.
String IntegerText(std::int64_t Value);

// The integer a whole text holds, or nothing. Accepted: an optional '+' or '-' followed by
// decimal digits, within -2147483648 .. 2147483647; or "0x" / "0X" followed by 1 to 8
// hexadecimal digits in either case, read as 32 bits (0xFFFFFFFF is -1). No blanks, no other
// characters, no empty digit string.
std::optional<std::int32_t> TextToInteger(std::u16string_view Text);

// UTF-8 and back. A lone surrogate is written as U+FFFD; bytes that are no UTF-8 read as U+FFFD.
std::string ToUtf8(std::u16string_view Text);
String FromUtf8(std::string_view Bytes);

// Whether two texts are equal once their ASCII letters are upper-cased; other characters must
// be equal as they are.
bool SameAsciiText(std::u16string_view A, std::u16string_view B);

}  // namespace serial
