#pragma once
// The single-byte code pages as tables compiled in, so that converting them never needs a
// converter loaded at run time. SingleBytePages.cpp is written by GenerateSingleBytePages.py
// from glibc's iconv.

#include <array>
#include <span>

#include "serial/platform/Types.h"

namespace serial::platform {

// A character that no byte decodes to but that iconv still encodes as one byte.
struct SingleByteExtra {
  char16_t character;
  BYTE byte;
};

struct SingleBytePage {
  UINT number;
  const char* iconvName;  // iconv's name for the page, which the tables were taken from
  // The character of each byte from 0x80 (the bytes below are ASCII); U+FFFD where there is none.
  const std::array<char16_t, 128>& upperHalf;
  std::span<const SingleByteExtra> extras;
};

// Every single-byte page, in the order of their numbers.
std::span<const SingleBytePage> SingleBytePages();

// The page of a number, or null when it is no single-byte page.
const SingleBytePage* FindSingleBytePage(UINT number);

}  // namespace serial::platform
