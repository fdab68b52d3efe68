#pragma once
// Conversions between UTF-16 text and the bytes of a code page, with the Windows meaning the
// serial component relies on.
//
// Code pages: 0 (CP_ACP, the default ANSI code page, see AnsiCodePage.h), 65001 (UTF-8),
// 874, 932, 936, 949, 950, 1250-1258, 437, 850, 852, 866, 20127 (US-ASCII), 28591-28599,
// 28603 and 28605 (ISO-8859-x).
//
// UTF-8 and the single-byte pages need nothing loaded at run time (UTF-8 is computed, the
// single-byte tables are compiled in).
// The multi-byte pages 932, 936, 949 and 950 convert through iconv, whose converters glibc loads
// as modules; a page whose converter cannot be loaded is not available: IsValidCodePage gives
// FALSE for it, every conversion in it fails with 87, and the reason is written once on stderr.
//
// Counts are in units (bytes, UTF-16 code units). An input count of -1 means the input ends at
// its null terminator, which is converted and counted too. An output size of 0 asks for the
// length needed and writes nothing. On failure the result is 0 and the last error says why:
// 87 for a null input, an input count of 0 or below -1, a negative output size, a null output
// with a size, or an unknown code page; 1004 for flags other than 0; 122 when the output is too
// small (nothing is written past its end); 534 when the result would not fit an int.
//
// Neither direction stops at bad input. Encoding replaces each character the page cannot hold
// (a surrogate pair is one character, a lone surrogate is one too) by the default character:
// '?' or the first character of defaultChar; in UTF-8 a lone surrogate becomes U+FFFD.
// Decoding turns each invalid or incomplete sequence into U+FFFD. In a single-byte page every
// byte is one character and every character one byte; an undefined byte 0x80-0x9F decodes to
// the C1 control of the same number and encodes back to that byte, and a character that would
// take a letter and a combining mark (in 1255 and 1258) is one the page cannot hold.

#include "serial/platform/Types.h"

namespace serial::platform {

// TRUE when CodePage names a page listed above that is available here; FALSE for 0.
BOOL IsValidCodePage(UINT CodePage);

// Encodes wideCount units of wide into out (outSize bytes). defaultChar and usedDefaultChar
// may be null, and must be for UTF-8; *usedDefaultChar becomes TRUE when a character was
// replaced, else FALSE. Returns the bytes written, or needed when outSize is 0.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* wide, int wideCount, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar);

// Decodes byteCount bytes into out (outCount code units). Returns the code units written, or
// needed when outCount is 0.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, const char* bytes, int byteCount, WCHAR* out, int outCount);

}  // namespace serial::platform
