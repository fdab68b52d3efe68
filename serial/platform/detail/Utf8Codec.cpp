#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/CodePageCodecs.h"

namespace serial::platform {

namespace {

bool Full() {
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

// UTF-8 needs no converter: ICU's macros step through the code points. A lone surrogate
// encodes as the substitute; an invalid or incomplete sequence decodes as one U+FFFD up to the
// first byte that cannot continue it, as iconv and the Unicode standard's practice have it.
class Utf8Codec final : public Codec {
 public:
  bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute, bool& substituted) override {
    const char16_t* units = text.data();
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length;) {
      UChar32 c = 0;
      U16_NEXT(units, i, length, c);
      bool written = false;
      if (c < 0x80) {
        written = out.Put(static_cast<char>(c));
      } else if (U_IS_SURROGATE(c)) {
        written = out.Put(substitute.data(), substitute.size());
        substituted = true;
      } else {
        char sequence[U8_MAX_LENGTH];
        std::size_t size = 0;
        U8_APPEND_UNSAFE(sequence, size, c);
        written = out.Put(sequence, size);
      }
      if (!written) return Full();
    }
    return true;
  }

  bool Decode(std::string_view bytes, Output<char16_t>& out) override {
    const char* data = bytes.data();
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U8_NEXT(data, i, length, c);
      bool written = false;
      if (c < 0) {
        written = out.Put(kReplacementChar);
      } else if (U_IS_BMP(c)) {
        written = out.Put(static_cast<char16_t>(c));
      } else {
        const char16_t pair[] = {U16_LEAD(c), U16_TRAIL(c)};
        written = out.Put(pair, 2);
      }
      if (!written) return Full();
    }
    return true;
  }

  bool DefaultCharOf(const char*, std::string_view&) override { return false; }
};

}  // namespace

std::unique_ptr<Codec> MakeUtf8Codec() { return std::make_unique<Utf8Codec>(); }

}  // namespace serial::platform
