#include "serial/platform/detail/SingleBytePages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

#include "serial/platform/detail/CodePages.h"

namespace serial::platform {
namespace {

// One iconv conversion from the initial state, flushed; nothing when iconv refuses the input.
class IconvConverter {
 public:
  IconvConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~IconvConverter() {
    if (Opened()) iconv_close(cd_);
  }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool Opened() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> Convert(std::string_view input) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char output[16];
    char* out = output;
    std::size_t outLeft = sizeof output;
    constexpr auto kFailed = static_cast<std::size_t>(-1);
    if (iconv(cd_, &in, &inLeft, &out, &outLeft) == kFailed ||
        iconv(cd_, nullptr, nullptr, &out, &outLeft) == kFailed) {
      return std::nullopt;
    }
    return std::string(output, sizeof output - outLeft);
  }

 private:
  iconv_t cd_;
};

std::string Utf16Bytes(char16_t c) { return {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)}; }

bool IsC1(unsigned value) { return value >= 0x80 && value <= 0x9F; }

TEST(SingleBytePagesTest, EveryByteDecodesAsIconvDecodesIt) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const SingleBytePage& page : SingleBytePages()) {
    IconvConverter iconv("UTF-16LE", page.iconvName);
    ASSERT_TRUE(iconv.Opened()) << page.iconvName;
    std::u16string decoded(256, u'\0');
    ASSERT_EQ(MultiByteToWideChar(page.number, 0, all.data(), 256, decoded.data(), 256), 256) << page.number;
    for (unsigned b = 0; b < 256; ++b) {
      const std::optional<std::string> wide = iconv.Convert(all.substr(b, 1));
      char16_t expected = u'\uFFFD';  // no character, or more than one
      if (wide && wide->size() == 2) {
        expected =
            static_cast<char16_t>(static_cast<unsigned char>((*wide)[0]) | static_cast<unsigned char>((*wide)[1]) << 8);
      } else if (IsC1(b)) {
        expected = static_cast<char16_t>(b);  // an undefined C1 byte stands for its C1 control
      }
      EXPECT_EQ(decoded[b], expected) << page.number << " byte " << b;
    }
  }
}

// Every character of the Basic Multilingual Plane but the surrogates (which the conversion tests
// cover), encoded in one call: a single-byte page makes one byte of each.
TEST(SingleBytePagesTest, EveryCharacterEncodesAsIconvEncodesItToOneByte) {
  std::u16string text;
  for (unsigned c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) text += static_cast<char16_t>(c);
  }
  const int count = static_cast<int>(text.size());
  for (const SingleBytePage& page : SingleBytePages()) {
    IconvConverter iconv(page.iconvName, "UTF-16LE");
    IconvConverter decoder("UTF-16LE", page.iconvName);
    ASSERT_TRUE(iconv.Opened() && decoder.Opened()) << page.iconvName;
    std::string encoded(text.size(), '\0');
    BOOL used = FALSE;
    ASSERT_EQ(WideCharToMultiByte(page.number, 0, text.data(), count, encoded.data(), count, nullptr, &used), count);
    EXPECT_EQ(used, TRUE);
    int mapped = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      const std::optional<std::string> bytes = iconv.Convert(Utf16Bytes(c));
      // One byte where iconv makes one; else the default character, also where iconv composes a
      // letter of several bytes (one character is one byte in these pages). An undefined C1
      // byte is its C1 control.
      char expected = '?';
      if (bytes && bytes->size() == 1) {
        expected = (*bytes)[0];
        ++mapped;
      } else if (IsC1(c) && !decoder.Convert(std::string(1, static_cast<char>(c)))) {
        expected = static_cast<char>(c);
      }
      if (encoded[i] != expected) {
        ADD_FAILURE() << page.number << " U+" << std::hex << static_cast<unsigned>(c) << " gives "
                      << static_cast<unsigned>(static_cast<unsigned char>(encoded[i])) << ", iconv "
                      << static_cast<unsigned>(static_cast<unsigned char>(expected));
      }
    }
    EXPECT_GE(mapped, 127) << page.number;
  }
}

}  // namespace
}  // namespace serial::platform
