#include "app/check/Pattern.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace app::check {

namespace {

// The window's test text with the line end it sends.
constexpr std::string_view kTesterText = "Tekst Testowy\r\n";
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;

// splitmix64's step: spreads the seed and frame number over the whole state.
std::uint64_t Mix(std::uint64_t value) {
  value += kGolden;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

}  // namespace

Pattern::Pattern(PatternKind kind, std::uint32_t seed, int dataBits, bool avoidFlowCharacters)
    : kind_(kind), seed_(seed), mask_(static_cast<std::uint8_t>((1u << dataBits) - 1)) {
  for (unsigned value = 0; value <= mask_; ++value) {
    if (avoidFlowCharacters && (value == kXon || value == kXoff)) continue;
    values_.push_back(static_cast<std::uint8_t>(value));
  }
  for (std::size_t random = 0; random < fromRandom_.size(); ++random)
    fromRandom_[random] = values_[random % values_.size()];
}

void Pattern::Fill(std::int64_t frame, std::int64_t offset, std::span<std::uint8_t> bytes) const {
  // Each byte steps through its cycle from where the frame's offset puts it: no division per byte.
  const auto cycle = [&](std::size_t length, auto byteAt) {
    std::size_t at = static_cast<std::size_t>(offset) % length;
    for (std::uint8_t& byte : bytes) {
      byte = byteAt(at);
      if (++at == length) at = 0;
    }
  };
  switch (kind_) {
    case PatternKind::Text:
      cycle(kTesterText.size(), [&](std::size_t at) { return static_cast<std::uint8_t>(kTesterText[at]) & mask_; });
      break;
    case PatternKind::Counting: cycle(values_.size(), [&](std::size_t at) { return values_[at]; }); break;
    case PatternKind::Random: {
      // The splitmix64 sequence from the frame's own start: each 8 bytes are one value, its
      // bytes lowest first, and no value waits for the one before it.
      const std::uint64_t start = Mix((std::uint64_t{seed_} << 32) ^ static_cast<std::uint64_t>(frame));
      // With every byte value allowed, a value's bytes are the pattern's bytes as they stand.
      const bool identity = values_.size() == fromRandom_.size();
      const auto word = [&](std::uint64_t step, std::uint8_t(&into)[8]) {
        const std::uint64_t value = Mix(start + step * kGolden);
        if (identity && std::endian::native == std::endian::little) {
          std::memcpy(into, &value, sizeof into);
          return;
        }
        for (std::size_t part = 0; part < sizeof into; ++part) {
          into[part] = fromRandom_[(value >> (8 * part)) & 0xFF];
        }
      };
      std::uint8_t into[8];
      const std::size_t whole = bytes.size() / sizeof into;
      for (std::size_t step = 0; step < whole; ++step) {
        word(step, into);
        std::memcpy(bytes.data() + step * sizeof into, into, sizeof into);
      }
      if (const std::size_t tail = bytes.size() % sizeof into; tail > 0) {
        word(whole, into);
        std::memcpy(bytes.data() + whole * sizeof into, into, tail);
      }
      break;
    }
  }
}

}  // namespace app::check
