#include "serial/platform/detail/CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/platform/detail/AnsiCodePage.h"
#include "serial/platform/LastError.h"

namespace serial::platform {

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacementChar = 0xFFFD;
constexpr std::string_view kQuestionMark = "?";
constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

enum class PageKind { SingleByte, MultiByte, Utf8 };

struct PageInfo {
  UINT number;
  const char* iconvName;
  PageKind kind;
};

constexpr PageInfo kPages[] = {
    {437, "IBM437", PageKind::SingleByte},        {850, "IBM850", PageKind::SingleByte},
    {852, "IBM852", PageKind::SingleByte},        {866, "IBM866", PageKind::SingleByte},
    {874, "WINDOWS-874", PageKind::SingleByte},   {932, "CP932", PageKind::MultiByte},
    {936, "CP936", PageKind::MultiByte},          {949, "CP949", PageKind::MultiByte},
    {950, "CP950", PageKind::MultiByte},          {1250, "WINDOWS-1250", PageKind::SingleByte},
    {1251, "WINDOWS-1251", PageKind::SingleByte}, {1252, "WINDOWS-1252", PageKind::SingleByte},
    {1253, "WINDOWS-1253", PageKind::SingleByte}, {1254, "WINDOWS-1254", PageKind::SingleByte},
    {1255, "WINDOWS-1255", PageKind::SingleByte}, {1256, "WINDOWS-1256", PageKind::SingleByte},
    {1257, "WINDOWS-1257", PageKind::SingleByte}, {1258, "WINDOWS-1258", PageKind::SingleByte},
    {20127, "ANSI_X3.4-1968", PageKind::SingleByte}, {28591, "ISO-8859-1", PageKind::SingleByte},
    {28592, "ISO-8859-2", PageKind::SingleByte},  {28593, "ISO-8859-3", PageKind::SingleByte},
    {28594, "ISO-8859-4", PageKind::SingleByte},  {28595, "ISO-8859-5", PageKind::SingleByte},
    {28596, "ISO-8859-6", PageKind::SingleByte},  {28597, "ISO-8859-7", PageKind::SingleByte},
    {28598, "ISO-8859-8", PageKind::SingleByte},  {28599, "ISO-8859-9", PageKind::SingleByte},
    {28603, "ISO-8859-13", PageKind::SingleByte}, {28605, "ISO-8859-15", PageKind::SingleByte},
    {CP_UTF8, "UTF-8", PageKind::Utf8},
};

// What iconv_open returns on failure; a function, so it is valid during static initialisation.
iconv_t NoIconv() { return reinterpret_cast<iconv_t>(-1); }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code units of the character that starts text: 2 for a surrogate pair, else 1.
std::size_t CharUnits(std::u16string_view text) {
  return text.size() >= 2 && IsHighSurrogate(text[0]) && IsLowSurrogate(text[1]) ? 2 : 1;
}

// Length of the longest start of a well-formed UTF-8 sequence, at least 1: an invalid sequence
// is replaced as one unit up to the first byte that cannot continue it.
std::size_t Utf8InvalidLength(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < length && i < bytes.size(); ++i) {
    const unsigned char next = byte(i);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
  }
  return i;
}

// Where converted units go. A length query (capacity 0) converts into a small scratch area that
// is counted and reused, so it writes nothing of the caller's.
template <typename Unit>
class Output {
 public:
  Output(Unit* buffer, int capacity)
      : query_(capacity == 0),
        begin_(query_ ? reinterpret_cast<char*>(scratch_.data()) : reinterpret_cast<char*>(buffer)),
        cursor_(begin_),
        left_(query_ ? sizeof scratch_ : static_cast<std::size_t>(capacity) * sizeof(Unit)) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  char** Cursor() { return &cursor_; }
  std::size_t* Left() { return &left_; }

  // Called when the output is full: a query counts what the scratch holds and starts it again.
  bool MakeRoom() {
    if (!query_) return false;
    counted_ += Used();
    cursor_ = begin_;
    left_ = sizeof scratch_;
    return true;
  }

  bool Put(Unit unit) { return Put(&unit, 1); }

  bool Put(const Unit* units, std::size_t count) {
    const std::size_t size = count * sizeof(Unit);
    if (left_ < size && !MakeRoom()) return false;
    std::memcpy(cursor_, units, size);
    cursor_ += size;
    left_ -= size;
    return true;
  }

  std::size_t Count() const { return counted_ + Used(); }

 private:
  std::size_t Used() const { return static_cast<std::size_t>(cursor_ - begin_) / sizeof(Unit); }

  std::array<Unit, 256 / sizeof(Unit)> scratch_;
  bool query_;
  char* begin_;
  char* cursor_;
  std::size_t left_;
  std::size_t counted_ = 0;
};

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Owns an iconv descriptor; empty when iconv_open failed.
class UniqueIconv {
 public:
  UniqueIconv() = default;
  UniqueIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  UniqueIconv(UniqueIconv&& other) noexcept : cd_(std::exchange(other.cd_, NoIconv())) {}
  UniqueIconv& operator=(UniqueIconv&& other) noexcept {
    std::swap(cd_, other.cd_);
    return *this;
  }
  ~UniqueIconv() {
    if (cd_ != NoIconv()) iconv_close(cd_);
  }

  explicit operator bool() const { return cd_ != NoIconv(); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_ = NoIconv();
};

// An iconv descriptor holds conversion state, so one thread at a time uses it. The pool keeps
// opened descriptors for reuse: opening one costs far more than converting a short text.
class IconvPool {
 public:
  IconvPool(const char* to, const char* from) : to_(to), from_(from) {}
  IconvPool(const IconvPool&) = delete;
  IconvPool& operator=(const IconvPool&) = delete;

  // A descriptor taken from the pool for one conversion, and given back when done.
  class Lease {
   public:
    Lease(IconvPool& pool, UniqueIconv cd) : pool_(pool), cd_(std::move(cd)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (cd_) pool_.Return(std::move(cd_));
    }
    explicit operator bool() const { return static_cast<bool>(cd_); }
    iconv_t Get() const { return cd_.Get(); }

   private:
    IconvPool& pool_;
    UniqueIconv cd_;
  };

  // A descriptor in its initial state; on failure an empty lease with the last error set.
  Lease Acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        UniqueIconv cd = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(cd));
      }
    }
    UniqueIconv cd(to_, from_);
    if (!cd) SetLastErrorFromErrno();
    return Lease(*this, std::move(cd));
  }

 private:
  void Return(UniqueIconv cd) noexcept {
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    try {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(cd));
    } catch (const std::exception&) {
      // Not kept: the descriptor closes here and a later conversion opens another.
    }
  }

  const char* to_;
  const char* from_;
  std::mutex mutex_;
  std::vector<UniqueIconv> idle_;
};

class Codec {
 public:
  virtual ~Codec() = default;
  // Both return false with the last error set; the output then holds a part of the result.
  virtual bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute,
                      bool& substituted) = 0;
  virtual bool Decode(std::string_view bytes, Output<char16_t>& out) = 0;
  // The first character of a caller's default character, or false when it is none in the page.
  virtual bool DefaultCharOf(const char* given, std::string_view& result) = 0;
};

// Single-byte pages convert through tables made once from iconv's mapping of each byte, which
// gives the one-to-one mapping exactly and leaves iconv out of every later conversion.
class SingleByteCodec final : public Codec {
 public:
  // Null when iconv does not know the page.
  static std::unique_ptr<SingleByteCodec> Create(const char* iconvName) {
    const UniqueIconv decoder(kUtf16, iconvName);
    if (!decoder) return nullptr;
    auto codec = std::unique_ptr<SingleByteCodec>(new SingleByteCodec);
    std::vector<std::pair<char16_t, BYTE>> fallbacks;
    for (unsigned value = 0; value < 256; ++value) {
      const BYTE byte = static_cast<BYTE>(value);
      const char16_t c = DecodeByte(decoder.Get(), byte);
      if (c != kReplacementChar) {
        codec->toWide_[byte] = c;
        codec->fromWide_.emplace_back(c, byte);
      } else if (byte >= 0x80 && byte <= 0x9F) {
        // Undefined bytes in the C1 range stand for the C1 control of the same number, so any
        // byte passes through a decode and an encode unchanged.
        codec->toWide_[byte] = byte;
        fallbacks.emplace_back(byte, byte);
      } else {
        codec->toWide_[byte] = kReplacementChar;
      }
    }
    codec->fromWide_.insert(codec->fromWide_.end(), fallbacks.begin(), fallbacks.end());
    // Stable, so a character that several bytes decode to encodes to the first of them.
    std::stable_sort(codec->fromWide_.begin(), codec->fromWide_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    codec->fromWide_.erase(std::unique(codec->fromWide_.begin(), codec->fromWide_.end(),
                                       [](const auto& a, const auto& b) { return a.first == b.first; }),
                           codec->fromWide_.end());
    codec->asciiIdentity_ = true;
    for (unsigned value = 0; value < 0x80; ++value) {
      if (codec->toWide_[value] != value) codec->asciiIdentity_ = false;
    }
    return codec;
  }

  bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute,
              bool& substituted) override {
    for (std::size_t i = 0; i < text.size();) {
      const char16_t c = text[i];
      BYTE byte = static_cast<BYTE>(c);
      const bool mapped = (c < 0x80 && asciiIdentity_) || Find(c, byte);
      bool written = false;
      if (mapped) {
        written = out.Put(static_cast<char>(byte));
        ++i;
      } else {
        written = out.Put(substitute.data(), substitute.size());
        substituted = true;
        i += CharUnits(text.substr(i));
      }
      if (!written) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return true;
  }

  bool Decode(std::string_view bytes, Output<char16_t>& out) override {
    for (const char byte : bytes) {
      if (!out.Put(toWide_[static_cast<BYTE>(byte)])) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    return true;
  }

  bool DefaultCharOf(const char* given, std::string_view& result) override {
    result = std::string_view(given, 1);
    return true;
  }

 private:
  SingleByteCodec() = default;

  static char16_t DecodeByte(iconv_t cd, BYTE byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char input = static_cast<char>(byte);
    char* in = &input;
    std::size_t inLeft = 1;
    std::array<char16_t, 4> wide{};
    char* out = reinterpret_cast<char*>(wide.data());
    std::size_t outLeft = sizeof wide;
    // A page with combining marks may hold a character back until it sees the next byte, so
    // the flush is what yields it.
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == kIconvFailed ||
        iconv(cd, nullptr, nullptr, &out, &outLeft) == kIconvFailed || outLeft != sizeof wide - 2) {
      return kReplacementChar;
    }
    return wide[0];
  }

  bool Find(char16_t c, BYTE& byte) const {
    const auto it = std::lower_bound(fromWide_.begin(), fromWide_.end(), c,
                                     [](const auto& entry, char16_t key) { return entry.first < key; });
    if (it == fromWide_.end() || it->first != c) return false;
    byte = it->second;
    return true;
  }

  std::array<char16_t, 256> toWide_{};
  std::vector<std::pair<char16_t, BYTE>> fromWide_;
  bool asciiIdentity_ = false;
};

// Multi-byte pages and UTF-8 convert through iconv, resuming after each character that cannot
// be converted.
class IconvCodec final : public Codec {
 public:
  // Null when iconv does not know the page.
  static std::unique_ptr<IconvCodec> Create(const char* iconvName, bool utf8) {
    auto codec = std::unique_ptr<IconvCodec>(new IconvCodec(iconvName, utf8));
    // Opening one descriptor each way proves the page is there and leaves them in the pools.
    if (!codec->encoders_.Acquire() || !codec->decoders_.Acquire()) return nullptr;
    return codec;
  }

  bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute,
              bool& substituted) override {
    const auto lease = encoders_.Acquire();
    if (!lease) return false;
    while (!text.empty()) {
      char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
      std::size_t inLeft = text.size() * sizeof(char16_t);
      const std::size_t result = iconv(lease.Get(), &in, &inLeft, out.Cursor(), out.Left());
      const int error = errno;
      text.remove_prefix(text.size() - inLeft / sizeof(char16_t));
      if (result != kIconvFailed) break;
      if (error == E2BIG) {
        if (!out.MakeRoom()) return Fail(ERROR_INSUFFICIENT_BUFFER);
        continue;
      }
      if (error != EILSEQ && error != EINVAL) return Fail(ErrorFromErrno(error));
      // A character the page cannot hold, or a lone surrogate.
      if (!out.Put(substitute.data(), substitute.size())) return Fail(ERROR_INSUFFICIENT_BUFFER);
      substituted = true;
      text.remove_prefix(CharUnits(text));
    }
    return true;
  }

  bool Decode(std::string_view bytes, Output<char16_t>& out) override {
    const auto lease = decoders_.Acquire();
    if (!lease) return false;
    while (!bytes.empty()) {
      char* in = const_cast<char*>(bytes.data());
      std::size_t inLeft = bytes.size();
      const std::size_t result = iconv(lease.Get(), &in, &inLeft, out.Cursor(), out.Left());
      const int error = errno;
      bytes.remove_prefix(bytes.size() - inLeft);
      if (result != kIconvFailed) break;
      if (error == E2BIG) {
        if (!out.MakeRoom()) return Fail(ERROR_INSUFFICIENT_BUFFER);
        continue;
      }
      if (error != EILSEQ && error != EINVAL) return Fail(ErrorFromErrno(error));
      // An invalid or incomplete sequence: one replacement, then go on after it.
      if (!out.Put(kReplacementChar)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      bytes.remove_prefix(utf8_ ? Utf8InvalidLength(bytes) : 1);
      iconv(lease.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
  }

  bool DefaultCharOf(const char* given, std::string_view& result) override {
    for (const std::size_t length : {1, 2}) {
      result = std::string_view(given, length);
      if (IsOneChar(result)) return true;
      if (given[0] == '\0') break;
    }
    return false;
  }

 private:
  IconvCodec(const char* iconvName, bool utf8)
      : utf8_(utf8), encoders_(iconvName, kUtf16), decoders_(kUtf16, iconvName) {}

  // True when bytes decode completely to exactly one character.
  bool IsOneChar(std::string_view bytes) {
    const auto lease = decoders_.Acquire();
    if (!lease) return false;
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::array<char16_t, 4> wide{};
    char* out = reinterpret_cast<char*>(wide.data());
    std::size_t outLeft = sizeof wide;
    if (iconv(lease.Get(), &in, &inLeft, &out, &outLeft) == kIconvFailed || inLeft != 0) return false;
    const std::size_t written = (sizeof wide - outLeft) / sizeof(char16_t);
    return written > 0 && written == CharUnits({wide.data(), written});
  }

  bool utf8_;
  IconvPool encoders_;
  IconvPool decoders_;
};

std::unique_ptr<Codec> MakeCodec(const PageInfo& page) {
  if (page.kind == PageKind::SingleByte) return SingleByteCodec::Create(page.iconvName);
  return IconvCodec::Create(page.iconvName, page.kind == PageKind::Utf8);
}

const PageInfo* FindPage(UINT codePage) {
  for (const PageInfo& page : kPages) {
    if (page.number == codePage) return &page;
  }
  return nullptr;
}

// The converter of a page, made on first use; null for a page that is unknown or unavailable.
Codec* CodecFor(UINT codePage) {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<Codec> codec;
  };
  static std::array<Slot, std::size(kPages)> slots;
  const PageInfo* page = FindPage(codePage);
  if (page == nullptr) return nullptr;
  Slot& slot = slots[static_cast<std::size_t>(page - kPages)];
  std::call_once(slot.once, [&] { slot.codec = MakeCodec(*page); });
  return slot.codec.get();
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

BOOL IsValidCodePage(UINT CodePage) { return CodecFor(CodePage) != nullptr ? TRUE : FALSE; }

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* wide, int wideCount, char* out,
                        int outSize, const char* defaultChar, BOOL* usedDefaultChar) {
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

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, const char* bytes, int byteCount, WCHAR* out,
                        int outCount) {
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
