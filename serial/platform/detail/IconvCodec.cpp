#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "serial/platform/LastError.h"
#include "serial/platform/detail/CodePageCodecs.h"

namespace serial::platform {

namespace {

constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// What iconv_open returns on failure; a function, so it is valid during static initialisation.
iconv_t NoIconv() { return reinterpret_cast<iconv_t>(-1); }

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

// Multi-byte pages convert through iconv, resuming after each character that cannot be
// converted.
class IconvCodec final : public Codec {
 public:
  // Null, with error set to iconv_open's errno, when iconv cannot open the page's converter.
  static std::unique_ptr<IconvCodec> Create(const char* iconvName, int& error) {
    auto codec = std::unique_ptr<IconvCodec>(new IconvCodec(iconvName));
    // Opening one descriptor each way proves the converter loads and leaves them in the pools.
    for (IconvPool* pool : {&codec->encoders_, &codec->decoders_}) {
      if (!pool->Acquire()) {
        error = errno;
        return nullptr;
      }
    }
    return codec;
  }

  bool Encode(std::u16string_view text, Output<char>& out, std::string_view substitute, bool& substituted) override {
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
      bytes.remove_prefix(1);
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
  explicit IconvCodec(const char* iconvName) : encoders_(iconvName, kUtf16), decoders_(kUtf16, iconvName) {}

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

  IconvPool encoders_;
  IconvPool decoders_;
};

}  // namespace

std::unique_ptr<Codec> MakeIconvCodec(const char* iconvName, int& error) {
  return IconvCodec::Create(iconvName, error);
}

}  // namespace serial::platform
