#include "serial/platform/detail/CodePages.h"

#include <unicode/utf16.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/AnsiCodePage.h"
#include "serial/platform/detail/CodePageCodecs.h"

namespace serial::platform {

namespace {

constexpr std::string_view kQuestionMark = "?";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// The multi-byte pages other than UTF-8, which iconv converts.
struct IconvPage {
  UINT number;
  const char* iconvName;
};

constexpr IconvPage kIconvPages[] = {{932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}};

struct LazyCodec {
  std::once_flag once;
  std::unique_ptr<Codec> codec;
};

// One per page that has a converter of its own: the single-byte pages, then the iconv pages.
LazyCodec& Slot(std::size_t index) {
  static const auto slots = std::make_unique<LazyCodec[]>(SingleBytePages().size() + std::size(kIconvPages));
  return slots[index];
}

// A page whose converter cannot be loaded is reported once, here, as the reason why its
// conversions fail with error 87 (glibc loads its converters as modules at run time).
std::unique_ptr<Codec> OpenIconvCodec(const IconvPage& page) {
  int error = 0;
  auto codec = MakeIconvCodec(page.iconvName, error);
  if (codec == nullptr) {
    std::fprintf(stderr,
                 "vantiro: code page %u has no converter: iconv cannot load %s (%s); its conversions fail "
                 "with error 87\n",
                 page.number, page.iconvName, std::strerror(error));
  }
  return codec;
}

// The converter of a page, made on first use; null for a page that is unknown or whose
// converter cannot be loaded.
Codec* FindCodec(UINT codePage) {
  if (codePage == CP_UTF8) {
    static const std::unique_ptr<Codec> utf8 = MakeUtf8Codec();
    return utf8.get();
  }
  const std::span<const SingleBytePage> singleByte = SingleBytePages();
  if (const SingleBytePage* page = FindSingleBytePage(codePage)) {
    LazyCodec& slot = Slot(static_cast<std::size_t>(page - singleByte.data()));
    std::call_once(slot.once, [&] { slot.codec = MakeSingleByteCodec(*page); });
    return slot.codec.get();
  }
  for (std::size_t i = 0; i < std::size(kIconvPages); ++i) {
    if (kIconvPages[i].number != codePage) continue;
    LazyCodec& slot = Slot(singleByte.size() + i);
    std::call_once(slot.once, [&] { slot.codec = OpenIconvCodec(kIconvPages[i]); });
    return slot.codec.get();
  }
  return nullptr;
}

// FindCodec's answer for the page this thread converted last: callers convert in one page
// almost always, and a page's converter, once found, never changes or goes.
Codec* CodecFor(UINT codePage) {
  struct Last {
    UINT page;
    Codec* codec;
  };
  thread_local Last last{0, nullptr};
  if (last.codec == nullptr || last.page != codePage) last = {codePage, FindCodec(codePage)};
  return last.codec;
}

int ConversionFailed(DWORD error) {
  SetLastError(error);
  return 0;
}

int Finish(std::size_t count) {
  return count > INT_MAX ? ConversionFailed(ERROR_ARITHMETIC_OVERFLOW) : static_cast<int>(count);
}

// The number of units to convert, or 0 for a count that is not valid.
template <typename Unit>
std::size_t InputLength(const Unit* input, int count) {
  if (input == nullptr || count == 0 || count < -1) return 0;
  if (count > 0) return static_cast<std::size_t>(count);
  const std::size_t length = std::char_traits<Unit>::length(input) + 1;
  return length > INT_MAX ? 0 : length;
}

bool ValidOutput(const void* input, const void* output, int size) {
  return size == 0 || (size > 0 && output != nullptr && output != input);
}

}  // namespace

std::size_t CharUnits(std::u16string_view text) {
  return text.size() >= 2 && U16_IS_LEAD(text[0]) && U16_IS_TRAIL(text[1]) ? 2 : 1;
}

BOOL IsValidCodePage(UINT CodePage) { return CodecFor(CodePage) != nullptr ? TRUE : FALSE; }

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* wide, int wideCount, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  const std::size_t length = InputLength(wide, wideCount);
  if (length == 0 || !ValidOutput(wide, out, outSize)) return ConversionFailed(ERROR_INVALID_PARAMETER);
  const UINT page = CodePage == CP_ACP ? GetACP() : CodePage;
  Codec* codec = CodecFor(page);
  if (codec == nullptr) return ConversionFailed(ERROR_INVALID_PARAMETER);
  if (dwFlags != 0) return ConversionFailed(ERROR_INVALID_FLAGS);
  std::string_view substitute = kQuestionMark;
  if (page == CP_UTF8) {
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return ConversionFailed(ERROR_INVALID_PARAMETER);
    substitute = kUtf8Replacement;
  } else if (defaultChar != nullptr && !codec->DefaultCharOf(defaultChar, substitute)) {
    return ConversionFailed(ERROR_INVALID_PARAMETER);
  }
  Output<char> output(out, outSize);
  bool substituted = false;
  if (!codec->Encode({wide, length}, output, substitute, substituted)) return 0;
  if (usedDefaultChar != nullptr) *usedDefaultChar = substituted ? TRUE : FALSE;
  return Finish(output.Count());
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, const char* bytes, int byteCount, WCHAR* out, int outCount) {
  const std::size_t length = InputLength(bytes, byteCount);
  if (length == 0 || !ValidOutput(bytes, out, outCount)) return ConversionFailed(ERROR_INVALID_PARAMETER);
  Codec* codec = CodecFor(CodePage == CP_ACP ? GetACP() : CodePage);
  if (codec == nullptr) return ConversionFailed(ERROR_INVALID_PARAMETER);
  if (dwFlags != 0) return ConversionFailed(ERROR_INVALID_FLAGS);
  Output<char16_t> output(out, outCount);
  if (!codec->Decode({bytes, length}, output)) return 0;
  return Finish(output.Count());
}

}  // namespace serial::platform
