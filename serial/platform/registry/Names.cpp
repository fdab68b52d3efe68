/*
 * Validates, folds, orders and converts registry key and value names between UTF-16 and UTF-8,
 * using ICU's code point macros and u_toupper. Folded gives the case-insensitive form that lookups
 * and the store's folded column use, and CompareFolded orders such forms by code point.
 */
#include "serial/platform/registry/Names.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace serial::platform::registry {

namespace {

// A lead surrogate needs a trail unit right after it, and a trail unit on its own fails;
// u"\xD800A" is invalid.
bool IsValidUtf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit)) {
      if (i + 1 == text.size() || !U16_IS_TRAIL(text[i + 1])) return false;
      ++i;
    } else if (U16_IS_TRAIL(unit)) {
      return false;
    }
  }
  return true;
}

// Code points above U+FFFF become a surrogate pair, e.g. U+1F600 becomes D83D DE00.
void Append(std::u16string& text, UChar32 code) {
  if (U_IS_BMP(code)) {
    text += static_cast<char16_t>(code);
  } else {
    text += U16_LEAD(code);
    text += U16_TRAIL(code);
  }
}

}  // namespace

// Otherwise the length is found by scanning to the terminating zero.
std::u16string_view FromPointer(const WCHAR* text) {
  return text == nullptr ? std::u16string_view{} : std::u16string_view(text);
}

bool SplitPath(std::u16string_view path, std::vector<std::u16string>& names) {
  names.clear();
  // Rejected before the trailing backslash is stripped, which would otherwise leave an accepted
  // empty path.
  if (path == u"\\") return false;
  // Only one trailing backslash goes, so "A\\" keeps "A\" and fails on its empty last name.
  if (path.ends_with(u'\\')) path.remove_suffix(1);
  if (path.empty()) return true;
  for (;;) {
    const auto slash = path.find(u'\\');
    const std::u16string_view name = path.substr(0, slash);
    // Example: "Software\Foo\" gives {Software, Foo}, while "\A" fails on its empty first name.
    if (name.empty() || name.size() > kMaxKeyNameUnits || !IsValidUtf16(name)) return false;
    names.emplace_back(name);
    if (slash == std::u16string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// The empty name is accepted.
bool IsValidValueName(std::u16string_view name) { return name.size() <= kMaxValueNameUnits && IsValidUtf16(name); }

// ASCII is upper-cased in place; on the first non-ASCII unit the work restarts from name, mapping
// each code point through u_toupper.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  // Names are nearly always ASCII, which needs no table.
  bool ascii = true;
  for (char16_t& unit : folded) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    ascii = ascii && unit < 0x80;
  }
  if (ascii) return folded;
  folded.clear();
  for (std::size_t i = 0; i < name.size();) {
    UChar32 code = 0;
    U16_NEXT(name.data(), i, name.size(), code);
    Append(folded, u_toupper(code));
  }
  return folded;
}

// Compares whole code points, not units, so characters above U+FFFF sort after every BMP
// character.
std::strong_ordering CompareFolded(std::u16string_view a, std::u16string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    UChar32 x = 0;
    UChar32 y = 0;
    U16_NEXT(a.data(), i, a.size(), x);
    U16_NEXT(b.data(), j, b.size(), y);
    if (x != y) return x <=> y;
  }
  // When one name is a prefix of the other, the shorter sorts first: "AB" against "ABC" leaves 0
  // against 1 units.
  return (a.size() - i) <=> (b.size() - j);
}

std::string ToUtf8(std::u16string_view text) {
  std::string utf8;
  utf8.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    UChar32 code = 0;
    U16_NEXT(text.data(), i, text.size(), code);
    char buffer[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, code);
    utf8.append(buffer, length);
  }
  return utf8;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 code = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), code);
    // Each malformed UTF-8 sequence, for which U8_NEXT gives a negative code, becomes one U+FFFD.
    Append(wide, code < 0 ? 0xFFFD : code);
  }
  return wide;
}

}  // namespace serial::platform::registry
