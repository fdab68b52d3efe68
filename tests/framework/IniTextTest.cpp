#include "serial/framework/detail/IniText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace serial::ini {
namespace {

std::string Apply(const std::string& content, const Edit& edit) {
  std::string result = content;
  result.replace(edit.Offset, edit.Remove, edit.Insert);
  return result;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

TEST(IniText, ReadsTheValueOfTheFirstKeyOfTheFirstSection) {
  const struct {
    std::string content;
    String section;
    String key;
    std::optional<String> value;
  } cases[] = {
      {"[A]\n  Key  =  some value  \n", u"A", u"Key", u"some value"},
      {"[A]\nKey=\n", u"A", u"Key", u""},
      {"[A]\nk=a=b\n", u"A", u"k", u"a=b"},
      {"  [ A ]  \nk=1", u"A", u"k", u"1"},
      {"[a]\nPORT=1\n", u"A", u"port", u"1"},
      {"[ŁĄCZE]\nk=v\n", u"łącze", u"K", u"v"},
      {"[Straße]\nk=v\n", u"STRASSE", u"k", u"v"},
      {"[A]\n;k=v\n#k=w\nk\n", u"A", u"k", std::nullopt},
      {"k=1\n[A]\n", u"A", u"k", std::nullopt},
      {"[B]\nk=1\n", u"A", u"k", std::nullopt},
      {"[A]\nk=1\nk=2\n[A]\nk=3\nj=4\n", u"A", u"k", u"1"},
      {"[A]\nk=1\n[a]\nj=4\n", u"A", u"j", std::nullopt},
      {"[a[1]]\nk=v\n", u"a[1]", u"k", u"v"},
      {"[A] ; note\nk=v\n", u"A", u"k", u"v"},
      {"[A\nk=v\n", u"A", u"k", u"v"},
      {"[A]\rk=1\rj=2", u"A", u"j", u"2"},
      {"\xEF\xBB\xBF[A]\r\nk=1\r\n", u"A", u"k", u"1"},
      {"[A]\nk=\xFF\xFEz\n", u"A", u"k", u"\uFFFD\uFFFDz"},
      {std::string("[A]\nk=a\0b\n", 10), u"A", u"k", String(u"a\0b", 3)},
      {"[]\n=v\n", u"", u"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadValue(c.content, c.section, c.key), c.value) << Printable(c.content);
  }
}

TEST(IniText, WritingChangesOneLineAndKeepsEveryOtherByte) {
  const struct {
    std::string before;
    String section;
    String key;
    String value;
    std::string after;
  } cases[] = {
      // The key's line keeps its spelling and the blanks before the value.
      {"[S]\r\nPort = COM1  \r\n; c\r\n", u"S", u"port", u"COM3", "[S]\r\nPort = COM3\r\n; c\r\n"},
      {"[S]\nPort=\n", u"s", u"Port", u"x", "[S]\nPort=x\n"},
      // Added after the section's last line with content, before what leads to the next section.
      {"[A]\nx=1\n\n; about B\n[B]\ny=2\n", u"A", u"z", u"3", "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
      {"[A]\n\n[B]\n", u"A", u"z", u"3", "[A]\nz=3\n\n[B]\n"},
      // A missing section goes at the end, after an empty line.
      {"[A]\nx=1\n", u"B", u"k", u"v", "[A]\nx=1\n\n[B]\nk=v\n"},
      {"[A]\nx=1\n\n", u"B", u"k", u"v", "[A]\nx=1\n\n[B]\nk=v\n"},
      {"", u"B", u"k", u"v", "[B]\nk=v\n"},
      {"\xEF\xBB\xBF", u"B", u"k", u"v", "\xEF\xBB\xBF[B]\nk=v\n"},
      // New lines end as the file's first line does; a missing final line end stays missing.
      {"[A]\r\nx=1", u"A", u"y", u"2", "[A]\r\nx=1\r\ny=2"},
      {"[A]\r\nx=1", u"B", u"k", u"v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"[A]", u"A", u"k", u"v", "[A]\nk=v"},
      {"[A]\rx=1\r", u"A", u"x", u"5", "[A]\rx=5\r"},
      {"[A]\rx=1\r", u"A", u"y", u"2", "[A]\rx=1\ry=2\r"},
      {"\xEF\xBB\xBF[A]\nx=1\n", u"A", u"x", u"2", "\xEF\xBB\xBF[A]\nx=2\n"},
      // Mixed line ends: a new line's end never joins a CR or LF of the file into one CR LF.
      {"[A]\nx=1\rs\r", u"B", u"k", u"v", "[A]\nx=1\rs\r\r\n[B]\nk=v\n"},
      {"[A]\r\nx=1\r", u"B", u"k", u"v", "[A]\r\nx=1\r\r\n[B]\r\nk=v\r\n"},
      {"[A]\nx=1\r", u"A", u"y", u"2", "[A]\nx=1\ry=2\n"},
      {"[A]\rx=1\n\n[B]\r", u"A", u"y", u"2", "[A]\rx=1\ny=2\r\n\n[B]\r"},
      {"[A]\rx=1\r\n\r", u"A", u"y", u"2", "[A]\rx=1\r\ny=2\r\r"},
      // Duplicates: the first section and its first line of the key are written.
      {"[A]\nx=1\nx=2\n[a]\nx=3\n", u"A", u"x", u"9", "[A]\nx=9\nx=2\n[a]\nx=3\n"},
      {"[A]\nx=1\n[a]\ny=3\n", u"A", u"y", u"9", "[A]\nx=1\ny=9\n[a]\ny=3\n"},
      // Keys before any section are no one's.
      {"x=1\n[A]\n", u"A", u"x", u"2", "x=1\n[A]\nx=2\n"},
      {"[a[1]]\nk=v\n", u"a[1]", u"k", u"w", "[a[1]]\nk=w\n"},
      {"[A]\nk=v\n", u"Zażółć", u"Gęślą", u"jaźń", "[A]\nk=v\n\n[Zażółć]\nGęślą=jaźń\n"},
      // Bytes that are no text stay as they were.
      {std::string("\xFF\0garbage\n[A]\nk=\xFE\n\0tail", 23), u"A", u"k", u"ok",
       std::string("\xFF\0garbage\n[A]\nk=ok\n\0tail", 24)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(CanWrite(c.section, c.key, c.value));
    const std::string after = Apply(c.before, WriteValue(c.before, c.section, c.key, c.value));
    EXPECT_EQ(Printable(after), Printable(c.after)) << Printable(c.before);
    EXPECT_EQ(ReadValue(after, c.section, c.key), c.value) << Printable(c.before);
  }
}

TEST(IniText, EntriesThatWouldNotReadBackAreRefused) {
  const struct {
    String section;
    String key;
    String value;
    bool writable;
  } cases[] = {
      {u"A", u"k", u"", true},        {u"a]b[", u"k]", u" v = w ", true}, {u"", u"k", u"v", false},
      {u"A", u"", u"v", false},       {u" A", u"k", u"v", false},         {u"A\t", u"k", u"v", false},
      {u"A", u"k ", u"v", false},     {u"A", u"k=1", u"v", false},        {u"A", u"[k", u"v", false},
      {u"A", u";k", u"v", false},     {u"A", u"#k", u"v", false},         {u"A", u"k", u"v\n[B]\nk=x", false},
      {u"A", u"k", u"v\rw", false},   {u"A\n", u"k", u"v", false},        {u"A", u"k", String(u"v\0", 2), false},
      {u"A", u"k", u"\xD800", false}, {u"A", u"\xDC00k", u"v", false},    {u"A", u"k", u"\xD83D\xDE00", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanWrite(c.section, c.key, c.value), c.writable)
        << std::string(c.section.begin(), c.section.end()) << "/" << std::string(c.key.begin(), c.key.end());
  }
}

}  // namespace
}  // namespace serial::ini
