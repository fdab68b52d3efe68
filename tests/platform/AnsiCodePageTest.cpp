/*
 * Checks how the process's ANSI code page is chosen from a locale name and an optional override
 * string, and that GetACP gives a page the converters accept.
 */
#include "serial/platform/detail/AnsiCodePage.h"

#include <gtest/gtest.h>

#include "serial/platform/detail/CodePages.h"

namespace serial::platform {
namespace {

// A locale that maps to no page, an empty one, C, C.UTF-8 and POSIX all give 1252. An override
// replaces the locale's page only when it is a known page number: an unknown number, zero, a
// negative number, trailing characters, an empty string or an overflowing value leave pl_PL at
// 1250.
TEST(AnsiCodePageTest, PageFollowsTheLocaleUnlessAKnownPageOverridesIt) {
  const struct {
    const char* locale;
    const char* override;
    UINT page;
  } cases[] = {
      {"pl_PL.UTF-8", nullptr, 1250},
      {"cs_CZ", nullptr, 1250},
      {"hu_HU.ISO-8859-2", nullptr, 1250},
      {"sr_RS@latin", nullptr, 1250},
      {"sr_RS", nullptr, 1251},
      {"ru_RU.UTF-8", nullptr, 1251},
      {"uk_UA", nullptr, 1251},
      {"uz_UZ@cyrillic", nullptr, 1251},
      {"en_US.UTF-8", nullptr, 1252},
      {"de_DE@euro", nullptr, 1252},
      {"nb_NO", nullptr, 1252},
      {"el_GR", nullptr, 1253},
      {"tr_TR", nullptr, 1254},
      {"uz_UZ", nullptr, 1254},
      {"he_IL", nullptr, 1255},
      {"fa_IR", nullptr, 1256},
      {"lt_LT", nullptr, 1257},
      {"vi_VN", nullptr, 1258},
      {"th_TH", nullptr, 874},
      {"ja_JP.eucJP", nullptr, 932},
      {"zh_CN.GB18030", nullptr, 936},
      {"zh_SG", nullptr, 936},
      {"zh_TW.Big5", nullptr, 950},
      {"zh_HK", nullptr, 950},
      {"ko_KR", nullptr, 949},
      {"PL_pl", nullptr, 1250},
      {"C", nullptr, 1252},
      {"C.UTF-8", nullptr, 1252},
      {"POSIX", nullptr, 1252},
      {"", nullptr, 1252},
      {"xx_YY", nullptr, 1252},
      {"en_US", "1250", 1250},
      {"pl_PL", "65001", 65001},
      {"pl_PL", "12345", 1250},
      {"pl_PL", "0", 1250},
      {"pl_PL", "1252x", 1250},
      {"pl_PL", "", 1250},
      {"pl_PL", "-1252", 1250},
      {"pl_PL", "99999999999", 1250},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiCodePageFor(c.locale, c.override), c.page)
        << c.locale << " / " << (c.override != nullptr ? c.override : "(unset)");
  }
}

// Asked twice, GetACP gives the same page, and IsValidCodePage accepts that page.
TEST(AnsiCodePageTest, ProcessPageIsAConvertiblePage) {
  EXPECT_EQ(IsValidCodePage(GetACP()), TRUE);
  EXPECT_EQ(GetACP(), GetACP());
}

}  // namespace
}  // namespace serial::platform
