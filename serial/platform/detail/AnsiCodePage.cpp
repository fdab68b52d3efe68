/*
 * Maps a locale name to the Windows ANSI code page for its language, with a numeric environment
 * override taking precedence. SplitLocale breaks the name into parts, PageOfLocale looks the
 * language up in kLanguagePages and adjusts for Chinese territories and script modifiers, and
 * GetACP computes the result once from the environment and keeps it.
 */
#include "serial/platform/detail/AnsiCodePage.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/platform/detail/CodePages.h"

namespace serial::platform {

namespace {

constexpr UINT kWestern = 1252;
constexpr UINT kCentralEuropean = 1250;
constexpr UINT kCyrillic = 1251;

struct LanguagePage {
  std::string_view language;
  UINT codePage;
};

// Languages by their ISO 639 code, grouped by the page Windows gives them.
constexpr LanguagePage kLanguagePages[] = {
    {"bs", 1250}, {"cs", 1250}, {"hr", 1250},  {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250}, {"sl", 1250},
    {"sq", 1250}, {"tk", 1250}, {"ba", 1251},  {"be", 1251}, {"bg", 1251}, {"kk", 1251}, {"ky", 1251}, {"mk", 1251},
    {"mn", 1251}, {"ru", 1251}, {"sah", 1251}, {"sr", 1251}, {"tg", 1251}, {"tt", 1251}, {"uk", 1251}, {"af", 1252},
    {"br", 1252}, {"ca", 1252}, {"co", 1252},  {"cy", 1252}, {"da", 1252}, {"de", 1252}, {"en", 1252}, {"es", 1252},
    {"eu", 1252}, {"fi", 1252}, {"fil", 1252}, {"fo", 1252}, {"fr", 1252}, {"fy", 1252}, {"ga", 1252}, {"gd", 1252},
    {"gl", 1252}, {"id", 1252}, {"is", 1252},  {"it", 1252}, {"kl", 1252}, {"lb", 1252}, {"ms", 1252}, {"nb", 1252},
    {"nl", 1252}, {"nn", 1252}, {"no", 1252},  {"oc", 1252}, {"pt", 1252}, {"rm", 1252}, {"sv", 1252}, {"sw", 1252},
    {"xh", 1252}, {"zu", 1252}, {"el", 1253},  {"az", 1254}, {"tr", 1254}, {"uz", 1254}, {"he", 1255}, {"iw", 1255},
    {"yi", 1255}, {"ar", 1256}, {"ckb", 1256}, {"fa", 1256}, {"ps", 1256}, {"sd", 1256}, {"ug", 1256}, {"ur", 1256},
    {"et", 1257}, {"lt", 1257}, {"lv", 1257},  {"vi", 1258}, {"th", 874},  {"ja", 932},  {"ko", 949},
};

// territory and modifier are views into the name that was split, so they are valid only while that
// text lives; language is a copy because it is lower-cased.
struct LocaleParts {
  std::string language;
  std::string_view territory;
  std::string_view modifier;
};

// Splits language[_territory][.codeset][@modifier]; the language is lower-cased.
LocaleParts SplitLocale(std::string_view name) {
  LocaleParts parts;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    parts.modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  // Dropping the codeset after the modifier is cut means "sr_RS.UTF-8@latin" gives territory "RS",
  // not "RS.UTF-8".
  name = name.substr(0, name.find('.'));
  const auto underscore = name.find('_');
  if (underscore != std::string_view::npos) parts.territory = name.substr(underscore + 1);
  // With no underscore, substr(0, npos) takes the whole name, so "C" gives language "c", which
  // matches no entry and falls to 1252.
  for (const char c : name.substr(0, underscore)) {
    parts.language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return parts;
}

UINT PageOfLocale(std::string_view localeName) {
  const LocaleParts locale = SplitLocale(localeName);
  // Territory is compared case-sensitively: "zh_TW" gives 950, but "zh_tw" gives 936.
  if (locale.language == "zh") {
    const bool traditional = locale.territory == "TW" || locale.territory == "HK" || locale.territory == "MO";
    return traditional ? 950 : 936;
  }
  UINT page = kWestern;
  for (const LanguagePage& entry : kLanguagePages) {
    if (entry.language == locale.language) page = entry.codePage;
  }
  // The script modifier names the alphabet of languages written in both.
  if (locale.modifier == "cyrillic") return kCyrillic;
  // "sr_RS@latin": "sr" maps to 1251, and the latin modifier turns that into 1250; "de_DE@latin"
  // keeps 1252.
  if (locale.modifier == "latin" && page == kCyrillic) return kCentralEuropean;
  return page;
}

// from_chars must consume the entire text, so "1251x", " 1251" or an empty value is rejected and
// the caller falls back to the locale.
bool ParseOverride(const char* text, UINT& page) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, page);
  return error == std::errc() && rest == end && rest != text && IsValidCodePage(page) == TRUE;
}

std::string_view LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

UINT AnsiCodePageFor(std::string_view localeName, const char* override) {
  UINT page = 0;
  return ParseOverride(override, page) ? page : PageOfLocale(localeName);
}

UINT GetACP() {
  // The static is initialised once, so environment changes after the first call have no effect.
  static const UINT page = AnsiCodePageFor(LocaleFromEnvironment(), std::getenv("VANTIRO_ACP"));
  return page;
}

}  // namespace serial::platform
