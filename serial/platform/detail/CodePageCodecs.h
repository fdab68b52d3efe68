#pragma once
// The converters behind the code-page conversions of CodePages.h, one kind per file: tables
// for single-byte pages, UTF-8 computed with ICU's macros, iconv for the multi-byte pages.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "serial/platform/Types.h"
#include "serial/platform/detail/SingleBytePages.h"

namespace serial::platform {

inline constexpr char16_t kReplacementChar = 0xFFFD;

// Code units of the character that starts text: 2 for a surrogate pair, else 1.
std::size_t CharUnits(std::u16string_view text);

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

  bool Put(Unit unit) {
    if (left_ < sizeof(Unit) && !MakeRoom()) return false;
    std::memcpy(cursor_, &unit, sizeof(Unit));
    cursor_ += sizeof(Unit);
    left_ -= sizeof(Unit);
    return true;
  }

  bool Put(const Unit* units, std::size_t count) {
    const std::size_t size = count * sizeof(Unit);
    if (left_ < size && !MakeRoom()) return false;
    std::memcpy(cursor_, units, size);
    cursor_ += size;
    left_ -= size;
    return true;
  }

  // Room for up to wanted units at the cursor, which Advance then passes; shorter when less is
  // left, and empty when the output is full. A query's scratch area is started again for it.
  std::span<Unit> Room(std::size_t wanted) {
    if (left_ < sizeof(Unit) && !MakeRoom()) return {};
    return {reinterpret_cast<Unit*>(cursor_), std::min(wanted, left_ / sizeof(Unit))};
  }

  void Advance(std::size_t count) {
    cursor_ += count * sizeof(Unit);
    left_ -= count * sizeof(Unit);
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

class Codec {
 public:
  virtual ~Codec() = default;
  // Both return false with the last error set; the output then holds a part of the result.
  virtual bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute, bool& substituted) = 0;
  virtual bool Decode(std::string_view bytes, Output<char16_t>& out) = 0;
  // The first character of a caller's default character, or false when it is none in the page.
  virtual bool DefaultCharOf(const char* given, std::string_view& result) = 0;
};

std::unique_ptr<Codec> MakeSingleByteCodec(const SingleBytePage& page);
std::unique_ptr<Codec> MakeUtf8Codec();
// Null, with error set to iconv_open's errno, when iconv cannot open the page's converter.
std::unique_ptr<Codec> MakeIconvCodec(const char* iconvName, int& error);

}  // namespace serial::platform
