#include "app/check/Pattern.h"

#include <string_view>

namespace app::check {

namespace {

// The window's test text with the line end it sends.
constexpr std::string_view kTesterText = "Tekst Testowy\r\n";
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// splitmix64: spreads the seed and frame number over the whole state.
std::uint64_t Mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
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
}

void Pattern::Fill(std::int64_t frame, std::int64_t offset, std::span<std::uint8_t> bytes) const {
  switch (kind_) {
    case PatternKind::Text:
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto at = static_cast<std::size_t>(offset + static_cast<std::int64_t>(i)) % kTesterText.size();
        bytes[i] = static_cast<std::uint8_t>(kTesterText[at]) & mask_;
      }
      break;
    case PatternKind::Counting:
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = values_[static_cast<std::size_t>(offset + static_cast<std::int64_t>(i)) % values_.size()];
      }
      break;
    case PatternKind::Random: {
      std::uint64_t state = Mix((std::uint64_t{seed_} << 32) ^ static_cast<std::uint64_t>(frame));
      std::size_t i = 0;
      while (i < bytes.size()) {
        state = Mix(state);
        for (int part = 0; part < 8 && i < bytes.size(); ++part, ++i) {
          bytes[i] = values_[((state >> (8 * part)) & 0xFF) % values_.size()];
        }
      }
      break;
    }
  }
}

}  // namespace app::check
