/*
 * Tests TStringList's sorting, index checks and Assign. Also tests how the collation locale is
 * chosen from environment values and how it changes the order.
 */
#include "serial/framework/Strings.h"

#include <gtest/gtest.h>

#include <vector>

#include "serial/framework/detail/Collation.h"

namespace serial {
namespace {

std::vector<String> Lines(const TStrings& list) {
  std::vector<String> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

TStringList ListOf(const std::vector<String>& lines) {
  TStringList list;
  for (const String& line : lines) list.Add(line);
  return list;
}

// The blank rule shows in "COM1  |" sorting before "COM10", whose '0' follows the blank; "COM10"
// still sorts before "COM2" because '1' comes before '2'.
TEST(StringList, SortPutsTheBlankBeforeTheDigitsIgnoresCaseAndKeepsDuplicates) {
  struct Case {
    std::vector<String> lines;
    std::vector<String> sorted;
  };
  const std::vector<Case> cases = {
      {{u"COM2  |  B   |   USB", u"COM10  |  A   |   USB", u"COM1  |  C   |   ACPI"},
       {u"COM1  |  C   |   ACPI", u"COM10  |  A   |   USB", u"COM2  |  B   |   USB"}},
      {{u"com3", u"COM2", u"Com1"}, {u"Com1", u"COM2", u"com3"}},
      {{u"COM5", u"COM5", u"COM4", u"COM5"}, {u"COM4", u"COM5", u"COM5", u"COM5"}},
      {{u"b", u"", u"a"}, {u"", u"a", u"b"}},
      {{}, {}},
  };
  for (const Case& test : cases) {
    TStringList list = ListOf(test.lines);
    list.Sort();
    EXPECT_EQ(Lines(list), test.sorted);
  }
  // Many lines in reverse order: the sort neither loses nor repeats any.
  TStringList many;
  // Builds 1000 lines in falling order of i, with letter i % 26 and digit i % 10. These repeat
  // every 130 values, so each text appears seven or eight times; for example, i = 999 gives
  // "COML-9".
  for (int i = 999; i >= 0; --i)
    many.Add(u"COM" + String(1, static_cast<Char>(u'A' + i % 26)) + u"-" + String(1, static_cast<Char>(u'0' + i % 10)));
  many.Sort();
  ASSERT_EQ(many.Count(), 1000);
  // Checks every adjacent pair against CompareText, so any misplaced line fails.
  for (int i = 1; i < many.Count(); ++i) EXPECT_LE(CompareText(many.Strings(i - 1), many.Strings(i)), 0);
}

TEST(StringList, TheLocaleComesFromTheEnvironmentAndDecidesTheOrder) {
  struct Case {
    const char* lcAll;
    const char* lcCollate;
    const char* lang;
    std::string locale;
  };
  // LC_ALL wins when set and non-empty, then LC_COLLATE, then LANG. Encoding and modifier are cut,
  // so "sv_SE.UTF-8@euro" gives "sv_SE". C, POSIX or no value give the root locale, shown as "".
  const std::vector<Case> cases = {
      {nullptr, nullptr, "pl_PL.UTF-8", "pl_PL"},
      {"", "sv_SE.UTF-8@euro", "pl_PL", "sv_SE"},
      {"de_DE", "sv_SE", "pl_PL", "de_DE"},
      {nullptr, nullptr, "C.UTF-8", ""},
      {"POSIX", nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& test : cases) EXPECT_EQ(CollationLocale(test.lcAll, test.lcCollate, test.lang), test.locale);
  // Swedish puts Ä after Z; German and the root put it with A.
  EXPECT_GT(CompareTextIn("sv_SE", u"Äb", u"Zb"), 0);
  EXPECT_LT(CompareTextIn("de_DE", u"Äb", u"Zb"), 0);
  // In the root locale the blank after "COM1" sorts before the digit "0".
  EXPECT_LT(CompareTextIn("", u"COM1 ", u"COM10"), 0);
  // Case is ignored for non-ASCII letters as well.
  EXPECT_EQ(CompareTextIn("pl_PL", u"ŁÓDŹ", u"łódź"), 0);
}

TEST(StringList, IndexesOutsideTheListThrowAndAssignCopiesAnyList) {
  TStringList list = ListOf({u"a", u"b"});
  EXPECT_THROW(list.Strings(2), EStringListError);
  EXPECT_THROW(list.Strings(-1), EStringListError);
  EXPECT_THROW(list.Delete(2), EStringListError);
  EXPECT_THROW(list.Insert(3, u"x"), EStringListError);
  try {
    list.Strings(5);
  } catch (const EStringListError& error) {
    EXPECT_EQ(error.Message(), u"List index out of bounds (5)");
  }
  list.Insert(1, u"m");
  list.Delete(0);
  EXPECT_EQ(Lines(list), (std::vector<String>{u"m", u"b"}));
  // IndexOf ignores case, so "B" finds "b".
  EXPECT_EQ(list.IndexOf(u"B"), 1);
  EXPECT_EQ(list.IndexOf(u"z"), -1);
  // Text ends every line with CR LF, including the last.
  EXPECT_EQ(list.Text(), u"m\r\nb\r\n");

  TStringList copy = ListOf({u"old"});
  copy.Assign(list);
  EXPECT_EQ(Lines(copy), Lines(list));
  // Assigning a list to itself keeps its lines rather than clearing them first.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 2);
  const TPersistent* source = &list;
  copy.Clear();
  // Assign also accepts the source through a TPersistent pointer.
  copy.Assign(source);
  EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
}  // namespace serial
