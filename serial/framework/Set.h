#pragma once
// A set of the members of an unscoped enumeration, held as bits: bit n stands for the member of
// ordinal n. `Bits` is the unsigned type that holds the set (its width is the set's stored width).

#include <cstdint>
#include <initializer_list>

namespace serial {

template <typename Enum, typename Bits>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<Enum> members) {
    for (Enum member : members) Include(member);
  }

  // The set whose raw bits are `bits`, unchanged.
  static constexpr TSet FromBits(Bits bits) {
    TSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr bool Contains(Enum member) const { return (bits_ & Bit(member)) != 0; }
  constexpr void Include(Enum member) { bits_ = static_cast<Bits>(bits_ | Bit(member)); }
  constexpr void Exclude(Enum member) { bits_ = static_cast<Bits>(bits_ & ~Bit(member)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Bits RawBits() const { return bits_; }

  friend constexpr bool operator==(TSet, TSet) = default;

 private:
  static constexpr Bits Bit(Enum member) { return static_cast<Bits>(Bits{1} << static_cast<unsigned>(member)); }

  Bits bits_ = 0;
};

}  // namespace serial
