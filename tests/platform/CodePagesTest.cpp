/*
 * Tests WideCharToMultiByte, MultiByteToWideChar and IsValidCodePage on single-byte pages,
 * double-byte pages and UTF-8. Each expected byte sequence is checked both ways, and the tests
 * cover what a page cannot hold or decode, the caller's default character, counts of -1, outputs
 * too small, bad arguments, use from several threads, and a process whose iconv modules cannot be
 * loaded. Encode and Decode run every conversion twice, first with no output to learn its length,
 * so each case also checks that the length query agrees with the conversion.
 */
#include "serial/platform/detail/CodePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/platform/LastError.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFiles.h"

namespace serial::platform {
namespace {

// Encodes with a length query first and checks that the query matches the conversion.
std::string Encode(UINT page, std::u16string_view text, BOOL* used = nullptr, const char* defaultChar = nullptr) {
  // Passing the text's size rather than -1 keeps the terminator out of the bytes, and the zero
  // output size on the next line makes the call return only the length it needs.
  const int count = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(page, 0, text.data(), count, nullptr, 0, defaultChar, used);
  // A failed call returns 0 and sets the last error, and that error is printed with the failure.
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(page, 0, text.data(), count, bytes.data(), needed, defaultChar, used), needed);
  return bytes;
}

// Decode mirrors Encode in the other direction: a length query in UTF-16 units, then the
// conversion into a buffer of exactly that size.
std::u16string Decode(UINT page, std::string_view bytes) {
  const int count = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(page, 0, bytes.data(), count, nullptr, 0);
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  std::u16string text(static_cast<std::size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(page, 0, bytes.data(), count, text.data(), needed), needed);
  return text;
}

constexpr char16_t kPolish[] = u"Zażółć gęślą jaźń ŁÓDŹ";
// The literal is split before the D because a hex escape takes every hex digit that follows it, so
// \xD3D would be read as one escape.
constexpr char kPolish1250[] =
    "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 \xA3\xD3"
    "D\x8F";

// The test text is all ASCII, so the process page, 1250, 1252 and UTF-8 must all give the same 15
// bytes and read them back.
TEST(CodePagesTest, TestTextIsTheSameFifteenBytesInTheAnsiPageLatinPagesAndUtf8) {
  const std::string expected("\x54\x65\x6B\x73\x74\x20\x54\x65\x73\x74\x6F\x77\x79\x0D\x0A", 15);
  for (const UINT page : {CP_ACP, 1250u, 1252u, CP_UTF8}) {
    EXPECT_EQ(Encode(page, u"Tekst Testowy\r\n"), expected) << page;
    EXPECT_EQ(Decode(page, expected), u"Tekst Testowy\r\n") << page;
  }
}

TEST(CodePagesTest, PolishTextRoundTripsThrough1250AndUtf8) {
  EXPECT_EQ(Encode(1250, kPolish), kPolish1250);
  EXPECT_EQ(Decode(1250, kPolish1250), kPolish);
  // A u8 literal holds the text's UTF-8 bytes, and they are copied into a std::string because
  // Encode returns char bytes.
  const std::u8string utf8 = u8"Zażółć gęślą jaźń ŁÓDŹ";
  EXPECT_EQ(Encode(CP_UTF8, kPolish), std::string(utf8.begin(), utf8.end()));
  EXPECT_EQ(Decode(CP_UTF8, std::string(utf8.begin(), utf8.end())), kPolish);
}

TEST(CodePagesTest, LengthQueryCountsTextsLongerThanAnyScratchSpace) {
  const struct {
    UINT page;
    std::u16string_view piece;
  } cases[] = {{1250, kPolish}, {CP_UTF8, u"żółw 日本語 😀"}, {932, u"日本語テキスト abc"}};
  for (const auto& c : cases) {
    std::u16string text;
    // One hundred copies make a text thousands of bytes long, so the length query must count the
    // whole text; the UTF-8 piece also holds a surrogate pair.
    for (int i = 0; i < 100; ++i) text += c.piece;
    EXPECT_EQ(Decode(c.page, Encode(c.page, text)), text) << c.page;
  }
}

TEST(CodePagesTest, DoubleBytePagesRoundTrip) {
  // Each of the three characters takes two bytes in 932, and the space and x take one byte each,
  // so the result is 8 bytes.
  EXPECT_EQ(Encode(932, u"日本語 x"), "\x93\xFA\x96\x7B\x8C\xEA x");
  EXPECT_EQ(Decode(932, "\x93\xFA\x96\x7B\x8C\xEA x"), u"日本語 x");
  EXPECT_EQ(Encode(936, u"中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(Decode(936, "\xD6\xD0\xCE\xC4"), u"中文");
  // Pages 949 and 950 are checked only by a round trip, not against fixed bytes.
  EXPECT_EQ(Decode(949, Encode(949, u"한국어")), u"한국어");
  EXPECT_EQ(Decode(950, Encode(950, u"中文")), u"中文");
}

struct EncodeCase {
  UINT page;
  std::u16string_view text;
  std::string_view bytes;
  bool replaced;
};

TEST(CodePagesTest, EncodingReplacesWhatThePageCannotHoldAndGoesOn) {
  // Each character the page lacks becomes one '?' and sets the used flag. A surrogate pair counts
  // as one character, and each unpaired surrogate counts as one on its own.
  const EncodeCase cases[] = {
      {1250, u"aΩb", "a?b", true},
      {1250, u"x漢字y", "x??y", true},
      {1250, u"a😀b", "a?b", true},  // a surrogate pair is one character
      {1250,
       u"a\xD800"
       u"b\xDC00",
       "a?b?", true},
      {1252, u"€\u0081", "\x80\x81", false},  // 0x81 is undefined and stands for U+0081
      {1252, u"\u0080", "?", true},           // byte 0x80 is the euro sign
      {932, u"aąb", "a?b", true},
      {1250, u"ab", "ab", false},
  };
  for (const EncodeCase& c : cases) {
    // The flag starts at -1, which is neither TRUE nor FALSE, so every case shows that the call
    // itself wrote the flag.
    BOOL used = -1;
    EXPECT_EQ(Encode(c.page, c.text, &used), c.bytes) << c.page;
    EXPECT_EQ(used, c.replaced ? TRUE : FALSE) << c.page;
  }
  // UTF-8 takes no default character: an unpaired surrogate becomes a three-byte replacement
  // sequence, and the valid pair after it still encodes as four bytes.
  EXPECT_EQ(Encode(CP_UTF8,
                   u"a\xD800"
                   u"b😀"),
            "a\xEF\xBF\xBD"
            "b\xF0\x9F\x98\x80");
  // A lone low surrogate gets the same three bytes.
  EXPECT_EQ(Encode(CP_UTF8, u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(CodePagesTest, CallersDefaultCharacterReplaces) {
  BOOL used = FALSE;
  // A single-byte page uses only the first byte of the default string, so "*#" puts one '*'.
  EXPECT_EQ(Encode(1250, u"aΩb", &used, "*#"), "a*b");
  EXPECT_EQ(used, TRUE);
  // In 932, a two-byte default is written whole.
  EXPECT_EQ(Encode(932, u"aąb", nullptr, "\x81\x48"),
            "a\x81\x48"
            "b");
  const char16_t text[] = u"a";
  char out[8];
  // Because a default made only of a lead byte cannot stand as a character, the call writes
  // nothing and returns 0.
  EXPECT_EQ(WideCharToMultiByte(932, 0, text, 1, out, 8, "\x82", nullptr), 0);  // a lead byte alone
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct DecodeCase {
  UINT page;
  std::string_view bytes;
  std::u16string_view text;
};

TEST(CodePagesTest, DecodingReplacesInvalidSequencesAndGoesOn) {
  // Each invalid sequence decodes to U+FFFD and decoding goes on. An overlong form or an encoded
  // surrogate gives one replacement per byte, a sequence cut short gives a single replacement, and
  // a lead byte at the end of 932 input gives one as well.
  const DecodeCase cases[] = {
      {CP_UTF8,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {CP_UTF8,
       "a\xE2\x82"
       "b",
       u"a\uFFFDb"},  // a sequence cut short is one replacement
      {CP_UTF8, "a\xE2\x82", u"a\uFFFD"},
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {CP_UTF8, "\xF0\x9F\x98\x80", u"😀"},
      {1252, "\x80\x81\x9D", u"€\u0081\u009D"},
      {20127, "a\x85\xA0", u"a\u0085\uFFFD"},
      {1258, "A\xEC", u"A\u0301"},  // one character per byte, no composing
      {932, "a\x82", u"a\uFFFD"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(Decode(c.page, c.bytes), c.text) << c.page << " " << c.bytes;
}

// Decoding all 256 bytes must give 256 units, and encoding those units must give 256 bytes. A byte
// that decoded to a character must come back as itself, and one that decoded to U+FFFD comes back
// as '?'.
TEST(CodePagesTest, EverySingleBytePageMapsEachByteToOneCharacterAndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const UINT page :
       {437u,  850u,   852u,   866u,   874u,   1250u,  1251u,  1252u,  1253u,  1254u,  1255u,  1256u,  1257u,
        1258u, 20127u, 28591u, 28592u, 28593u, 28594u, 28595u, 28596u, 28597u, 28598u, 28599u, 28603u, 28605u}) {
    // These ASSERTs stop at the first failing page, because the loop below indexes text and back
    // up to 255.
    ASSERT_EQ(IsValidCodePage(page), TRUE) << page;
    const std::u16string text = Decode(page, all);
    ASSERT_EQ(text.size(), 256u) << page;
    const std::string back = Encode(page, text);
    ASSERT_EQ(back.size(), 256u) << page;
    for (int b = 0; b < 256; ++b) {
      const char expected = text[b] == u'\uFFFD' ? '?' : static_cast<char>(b);
      EXPECT_EQ(back[b], expected) << page << " byte " << b;
      // Bytes 0x80 to 0x9F must decode to a character in every listed page, never to U+FFFD.
      if (b >= 0x80 && b <= 0x9F) {
        EXPECT_NE(text[b], u'\uFFFD') << page << " byte " << b;
      }
    }
  }
}

// What a process gets whose converters cannot be loaded: the first conversion that differs from
// what is expected, or nothing.
std::string ConvertWithoutLoadableConverters() {
  const std::u8string polishUtf8 = u8"Zażółć gęślą jaźń ŁÓDŹ";
  const struct {
    UINT page;
    std::u16string_view text;
    std::string bytes;
  } converted[] = {{CP_ACP, kPolish, kPolish1250},
                   {1250, kPolish, kPolish1250},
                   {1252, u"Grüße, café",
                    "Gr\xFC\xDF"
                    "e, caf\xE9"},
                   {CP_UTF8, kPolish, {polishUtf8.begin(), polishUtf8.end()}}};
  // The single-byte pages and UTF-8 must still convert exactly, both ways, into fixed 64-unit
  // buffers.
  for (const auto& c : converted) {
    char bytes[64];
    const int size = WideCharToMultiByte(c.page, 0, c.text.data(), static_cast<int>(c.text.size()), bytes, sizeof bytes,
                                         nullptr, nullptr);
    char16_t text[64];
    const int units = MultiByteToWideChar(c.page, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), text, 64);
    // A negative count cast to size_t would be huge, so std::max clamps it to 0 before the view is
    // made.
    if (std::string_view(bytes, static_cast<std::size_t>(std::max(size, 0))) != c.bytes ||
        std::u16string_view(text, static_cast<std::size_t>(std::max(units, 0))) != c.text) {
      return "page " + std::to_string(c.page) + " converted to " + std::to_string(size) + " bytes and " +
             std::to_string(units) + " units, error " + std::to_string(GetLastError());
    }
  }
  // The double-byte pages, by contrast, must fail both ways with 0 and ERROR_INVALID_PARAMETER,
  // and IsValidCodePage must reject them.
  for (const UINT page : {932u, 936u, 949u, 950u}) {
    char bytes[8];
    char16_t text[8];
    // Clearing the error before each call makes the value read afterwards come from that call, not
    // an earlier one.
    SetLastError(0);
    const int encoded = WideCharToMultiByte(page, 0, u"abc", 3, bytes, 8, nullptr, nullptr);
    const DWORD encodeError = GetLastError();
    SetLastError(0);
    const int decoded = MultiByteToWideChar(page, 0, "abc", 3, text, 8);
    if (encoded != 0 || encodeError != ERROR_INVALID_PARAMETER || decoded != 0 ||
        GetLastError() != ERROR_INVALID_PARAMETER || IsValidCodePage(page) != FALSE) {
      return "page " + std::to_string(page) + " converted without a converter";
    }
  }
  // An empty result means every conversion matched, and the death test turns that into exit code
  // 0.
  return {};
}

// glibc reads the converter list from GCONV_PATH before its own; one that names a module file
// which is not there makes iconv fail to load UTF-16 as it fails where no modules are installed.
// The child is a fresh process, so that no converter was loaded before.
TEST(CodePagesDeathTest, WithoutLoadableConvertersOnlyTheMultiBytePagesFailAndSayWhy) {
  // In the threadsafe style the child runs the test binary again rather than forking, and it
  // inherits the variables set below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const serial::testing_support::TempDirectory modules;
  // The module list sends both directions between UTF-16LE and the internal form through a module
  // file that the folder does not hold.
  modules.Write("gconv-modules", "module UTF-16LE// INTERNAL MISSING 1\nmodule INTERNAL UTF-16LE// MISSING 1\n");
  const serial::testing_support::ScopedEnvironment path("GCONV_PATH", modules.Path().c_str());
  // Setting the page override to 1250 makes CP_ACP in the child convert like 1250, as the first
  // expected case requires.
  const serial::testing_support::ScopedEnvironment ansi("VANTIRO_ACP", "1250");
  // The child must exit 0, and its standard error must report, for 932 and later for 950, that the
  // page has no converter, giving iconv's reason and the error number.
  EXPECT_EXIT(
      {
        const std::string difference = ConvertWithoutLoadableConverters();
        std::fprintf(stderr, "%s\n", difference.c_str());
        std::exit(difference.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "vantiro: code page 932 has no converter: iconv cannot load CP932 \\([^)]+\\); its conversions fail with "
      "error 87\n.*code page 950 has no converter");
}

// A count of -1 converts the terminator too: "ab" gives 3 bytes ending in zero, and the two UTF-8
// bytes give 2 units, one character and the zero.
TEST(CodePagesTest, CountOfMinusOneConvertsTheTerminatorToo) {
  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(1250, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(1250, 0, u"ab", -1, bytes, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("ab\0", 3));
  char16_t text[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC5\xBC", -1, text, 8), 2);
  EXPECT_EQ(std::u16string(text, 2), std::u16string(u"ż\0", 2));
}

TEST(CodePagesTest, TooSmallOutputFailsWithoutWritingPastIt) {
  for (const UINT page : {1250u, CP_UTF8}) {
    std::string out(20, '\xCC');
    // The output is prefilled with 0xCC, so a write past the 5 places given would show; fifteen
    // units do not fit, so the call fails and the 15 guard bytes stay as they were.
    EXPECT_EQ(WideCharToMultiByte(page, 0, u"Tekst Testowy\r\n", 15, out.data(), 5, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(out.substr(5), std::string(15, '\xCC')) << page;

    std::u16string wide(20, u'\xCCCC');
    EXPECT_EQ(MultiByteToWideChar(page, 0, "Tekst Testowy\r\n", 15, wide.data(), 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(wide.substr(5), std::u16string(15, u'\xCCCC')) << page;
  }
  std::string out(8, '\xCC');  // a replacement that does not fit
  // 'a' takes one byte and the lone surrogate's replacement needs three more, so 3 places are one
  // short, and everything from index 3 must stay untouched.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a\xD800", 2, out.data(), 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(out.substr(3), std::string(5, '\xCC'));
}

TEST(CodePagesTest, InvalidArgumentsFailWithTheirError) {
  const char16_t* text = u"abc";
  char bytes[8];
  char16_t wide[8];
  BOOL used = FALSE;
  const struct {
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {[&] { return WideCharToMultiByte(1250, 0, nullptr, 3, bytes, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1250, 0, text, 0, bytes, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1250, 0, text, -2, bytes, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1250, 0, text, 3, bytes, -1, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1250, 0, text, 3, nullptr, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(12345, 0, text, 3, bytes, 8, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, text, 3, bytes, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, text, 3, bytes, 8, nullptr, &used); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(1250, 1, text, 3, bytes, 8, nullptr, nullptr); }, ERROR_INVALID_FLAGS},
      {[&] { return MultiByteToWideChar(1250, 0, nullptr, 3, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1250, 0, "abc", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1250, 0, "abc", 3, nullptr, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1, 0, "abc", 3, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 8, "abc", 3, wide, 8); }, ERROR_INVALID_FLAGS},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SetLastError(0);
    EXPECT_EQ(cases[i].call(), 0) << "case " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
  }
  // Conversions accept CP_ACP, but IsValidCodePage does not count it as a page.
  EXPECT_EQ(IsValidCodePage(CP_ACP), FALSE);
}

TEST(CodePagesTest, ConcurrentConversionsDoNotInterfere) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      // Threads 0 and 2 use UTF-8 and threads 1 and 3 use 932, each making 200 round trips and
      // counting misses in its own slot, so no lock is needed.
      const UINT page = t % 2 == 0 ? CP_UTF8 : 932;
      for (int i = 0; i < 200; ++i) {
        char bytes[64];
        char16_t text[32];
        // The count 5 covers the text's units: three characters, a space and ż.
        const int n = WideCharToMultiByte(page, 0, u"日本語 ż", 5, bytes, 64, nullptr, nullptr);
        const int m = MultiByteToWideChar(page, 0, bytes, n, text, 32);
        // 932 has no ż, so that character comes back as '?'.
        const std::u16string expected = page == CP_UTF8 ? u"日本語 ż" : u"日本語 ?";
        if (std::u16string(text, static_cast<std::size_t>(m)) != expected) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace serial::platform
