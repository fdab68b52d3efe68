/*
 * Converts the framework's UTF-16 text to and from 32-bit integers and UTF-8, and compares texts
 * while ignoring the case of ASCII letters only. Integer reading keeps the magnitude in 64 bits so
 * that overflow is caught digit by digit, and the UTF-8 conversions call the platform's code-page
 * functions with a worst-case buffer, then trim it to the count they report.
 */
#include "serial/framework/detail/TextValues.h"

#include <climits>
#include <string>

#include "serial/platform/detail/CodePages.h"

namespace serial {

namespace {

// Only a–z are mapped, so letters outside ASCII compare exactly, whatever the locale.
Char AsciiUpper(Char c) { return c >= u'a' && c <= u'z' ? static_cast<Char>(c - u'a' + u'A') : c; }

// Returns -1 for a character that is not a hexadecimal digit, which TextToInteger treats as a
// rejection.
int HexDigit(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

String IntegerText(std::int64_t Value) {
  // std::to_string gives only ASCII digits and '-', so widening each byte to one Char is exact:
  // -42 becomes "-42".
  const std::string digits = std::to_string(Value);
  return String(digits.begin(), digits.end());
}

std::optional<std::int32_t> TextToInteger(std::u16string_view Text) {
  // Size must exceed 2, so a bare "0x" falls through to decimal reading and is rejected at 'x'.
  if (Text.size() > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    const std::u16string_view digits = Text.substr(2);
    // Leading zeros count toward the 8 digits, so "0x000000001" is rejected.
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (Char c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      // "0xFF" goes 0x0 → 0xF → 0xFF = 255.
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
  }
  bool negative = false;
  if (!Text.empty() && (Text[0] == u'+' || Text[0] == u'-')) {
    negative = Text[0] == u'-';
    Text.remove_prefix(1);
  }
  if (Text.empty()) return std::nullopt;
  // The negative limit is one larger so that "-2147483648" is accepted; "2147483648" reaches
  // 2147483648 > 2147483647 and is rejected.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (Char c : Text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    magnitude = magnitude * 10 + (c - u'0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string ToUtf8(std::u16string_view Text) {
  if (Text.empty() || Text.size() > INT_MAX / 3) return {};
  // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 for 2 units, so 3
  // bytes per unit bounds the output.
  std::string bytes(Text.size() * 3, '\0');
  const int size = platform::WideCharToMultiByte(platform::CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
                                                 bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  // A failed conversion reports 0 and yields an empty string.
  bytes.resize(static_cast<std::size_t>(size > 0 ? size : 0));
  return bytes;
}

String FromUtf8(std::string_view Bytes) {
  if (Bytes.empty() || Bytes.size() > INT_MAX) return {};
  const int size = static_cast<int>(Bytes.size());
  // Each UTF-8 byte yields at most one UTF-16 unit, so the byte count bounds the output.
  String text(Bytes.size(), u'\0');
  const int units = platform::MultiByteToWideChar(platform::CP_UTF8, 0, Bytes.data(), size, text.data(), size);
  text.resize(static_cast<std::size_t>(units > 0 ? units : 0));
  return text;
}

bool SameAsciiText(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
  }
  return true;
}

}  // namespace serial
