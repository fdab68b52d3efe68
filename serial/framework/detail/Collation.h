#pragma once
// The user's collation for sorting lists: which locale it follows and the comparison itself.
// Internal to the framework; callers use CompareText (Strings.h).

#include <string>

#include "serial/framework/String.h"

namespace serial {

// The ICU locale named by the first non-empty of the three settings (LC_ALL, LC_COLLATE, LANG
// in that order): "pl_PL.UTF-8@euro" gives "pl_PL"; "C", "POSIX" or none gives "" (the root).
std::string CollationLocale(const char* lcAll, const char* lcCollate, const char* lang);

// CompareText in the given ICU locale ("" for the root). Falls back to comparing upper-cased
// code units when ICU has no collator for the locale.
int CompareTextIn(const std::string& locale, const String& A, const String& B);

}  // namespace serial
