#pragma once
// The bytes of the byte test's frames. Every frame can be made again from its number, so the
// check can look ahead into frames already sent without keeping the stream.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/check/Options.h"

namespace app::check {

class Pattern {
 public:
  // Bytes hold only values that survive the line: below 2^dataBits, and without XON and XOFF
  // (0x11, 0x13) when software flow control would take them as control characters.
  Pattern(PatternKind kind, std::uint32_t seed, int dataBits, bool avoidFlowCharacters);

  // Fills the frame of number `frame`, which starts at byte `offset` of the stream.
  void Fill(std::int64_t frame, std::int64_t offset, std::span<std::uint8_t> bytes) const;

 private:
  PatternKind kind_;
  std::uint32_t seed_;
  std::uint8_t mask_;
  // The byte values counting and random patterns draw from.
  std::vector<std::uint8_t> values_;
  // The value each random byte stands for: values_[random % values_.size()], worked out once.
  std::array<std::uint8_t, 256> fromRandom_{};
};

}  // namespace app::check
