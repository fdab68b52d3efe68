/*
 * Compares texts with an ICU collator for the process's locale, set to ignore case but keep
 * accents, and to treat blanks and punctuation as characters. The locale is read once from the
 * environment. Collators are cached per locale name in a mutex-guarded map. A locale whose
 * collator fails to open or configure is cached as null, and for it CompareTextIn falls back to
 * comparing upper-cased UTF-16 code units.
 */
#include "serial/framework/detail/Collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "serial/framework/Strings.h"

namespace serial {

namespace {

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// One collator per locale, made once: opening one costs far more than a comparison. A collator
// is safe for comparisons from several threads at once.
const UCollator* CollatorFor(const std::string& locale) {
  static std::mutex mutex;
  static std::map<std::string, Collator> collators;
  const std::lock_guard lock(mutex);
  auto found = collators.find(locale);
  if (found == collators.end()) {
    UErrorCode status = U_ZERO_ERROR;
    Collator collator(ucol_open(locale.c_str(), &status));
    if (U_SUCCESS(status)) {
      // Case ignored, accents kept; blanks and punctuation compared as characters (a locale may
      // make them ignorable, which would put COM10 before COM1).
      ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_SECONDARY, &status);
      ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
      ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
    }
    // Keeping the null entry means a failing locale is not reopened on every comparison.
    if (U_FAILURE(status)) collator.reset();
    found = collators.emplace(locale, std::move(collator)).first;
  }
  return found->second.get();
}

int CompareUpperCased(const String& A, const String& B) {
  const std::size_t common = std::min(A.size(), B.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Each code unit is mapped on its own, so surrogate halves have no case mapping and compare by
    // their value.
    const UChar32 a = u_toupper(A[i]);
    const UChar32 b = u_toupper(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first: "ab" < "ABC".
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

std::string ProcessLocale() {
  return CollationLocale(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG"));
}

}  // namespace

std::string CollationLocale(const char* lcAll, const char* lcCollate, const char* lang) {
  std::string name;
  for (const char* setting : {lcAll, lcCollate, lang}) {
    if (setting != nullptr && setting[0] != '\0') {
      name = setting;
      break;
    }
  }
  // find_first_of returns npos when neither '.' nor '@' is present, and substr then keeps the
  // whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  return name;
}

int CompareTextIn(const std::string& locale, const String& A, const String& B) {
  const UCollator* collator = CollatorFor(locale);
  if (collator == nullptr) return CompareUpperCased(A, B);
  const UCollationResult result =
      ucol_strcoll(collator, A.data(), static_cast<int32_t>(A.size()), B.data(), static_cast<int32_t>(B.size()));
  return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

int CompareText(const String& A, const String& B) {
  // The locale is read on the first call only, so later changes to the environment do not change
  // the order.
  static const std::string locale = ProcessLocale();
  return CompareTextIn(locale, A, B);
}

}  // namespace serial
