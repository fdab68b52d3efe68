#pragma once
// The text of an ini file, read and edited where it lies: finding a key's value and the one
// change that sets it, so that every other byte of the file stays as it was. TIniFile
// (IniFile.h) documents the format; this is its parser, kept apart from the file handling.
//
// Hand-written because the ini libraries at hand rewrite the whole file from their model
// (losing comments, spacing, line ends, duplicates or bytes that are no UTF-8), while the
// profile behaviour asks that everything but the written line be kept byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "serial/framework/String.h"

namespace serial::ini {

// The value of Key in the first section named Section, blanks around it removed and decoded
// from UTF-8 (bytes that are no UTF-8 as U+FFFD); nothing when there is no such key.
std::optional<String> ReadValue(std::string_view Content, std::u16string_view Section, std::u16string_view Key);

// Whether Section, Key and Value can be written so that they read back as given: names not
// empty, without blanks at their ends; no NUL, CR or LF anywhere; a key without '=' that does
// not begin with '[', ';' or '#'; no lone UTF-16 surrogate.
bool CanWrite(std::u16string_view Section, std::u16string_view Key, std::u16string_view Value);

// One change of a file's bytes: Remove bytes at Offset give way to Insert.
struct Edit {
  std::size_t Offset = 0;
  std::size_t Remove = 0;
  std::string Insert;
};

// The change that makes Key in Section hold Value; the three must pass CanWrite.
Edit WriteValue(std::string_view Content, std::u16string_view Section, std::u16string_view Key,
                std::u16string_view Value);

}  // namespace serial::ini
