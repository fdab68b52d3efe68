#pragma once
// The default ANSI code page: the 8-bit code page that code page 0 (CP_ACP) stands for in the
// text conversions. Windows gives each language one such page; this layer takes the language
// from the user's locale the same way.

#include <string_view>

#include "serial/platform/Types.h"

namespace serial::platform {

// The default ANSI code page of this process, decided on the first call and fixed after it:
// the environment variable VANTIRO_ACP when it holds the number of a known code page, else the
// page for the locale named by LC_ALL, else LC_CTYPE, else LANG (the first that is not empty).
UINT GetACP();

// The page GetACP gives for a locale name (such as "pl_PL.UTF-8" or "sr_RS@latin") and the
// value of VANTIRO_ACP (null when unset): the override when it is the decimal number of a code
// page that IsValidCodePage accepts, else the page of the locale's language (and territory or
// script where that decides it). C, POSIX, empty and unknown locales give 1252.
UINT AnsiCodePageFor(std::string_view localeName, const char* override);

}  // namespace serial::platform
