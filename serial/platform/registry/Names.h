#pragma once
// Key and value names: the rules they must keep, how they compare, and their UTF-8 form in the
// store. Internal to the registry.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "serial/platform/Types.h"

namespace serial::platform::registry {

inline constexpr std::size_t kMaxKeyNameUnits = 255;
inline constexpr std::size_t kMaxValueNameUnits = 16383;
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::size_t kMaxValueBytes = 1024 * 1024;

// The text of a null-terminated wide string; empty for null.
std::u16string_view FromPointer(const WCHAR* text);

// Splits a path into its key names: single backslashes between names, one trailing backslash
// allowed, an empty path gives no names. False (87) for an empty name (so also for a path of only
// a backslash), a name too long or not valid UTF-16.
bool SplitPath(std::u16string_view path, std::vector<std::u16string>& names);

// True for a value name of at most 16383 units of valid UTF-16.
bool IsValidValueName(std::u16string_view name);

// The form in which names compare: each character upper-cased by its simple mapping.
std::u16string Folded(std::u16string_view name);

// Orders folded names by code point, the order subkeys enumerate in.
std::strong_ordering CompareFolded(std::u16string_view a, std::u16string_view b);

// Conversions of valid UTF-16 and UTF-8 (the store's text).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace serial::platform::registry
