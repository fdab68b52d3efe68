#pragma once
// How long one character takes on a serial line: start bit, data bits, parity bit, stop bits.

#include <chrono>
#include <cstdint>

#include "serial/platform/CommTypes.h"

namespace serial::platform {

// Rounded up to whole nanoseconds; baudRate must not be 0.
inline std::chrono::nanoseconds CharacterTime(DWORD baudRate, BYTE byteSize, BYTE parity, BYTE stopBits) {
  const std::uint64_t stopHalves = stopBits == ONE5STOPBITS ? 3 : stopBits == TWOSTOPBITS ? 4 : 2;
  const std::uint64_t halfBits = 2 * (1 + std::uint64_t{byteSize} + (parity != NOPARITY ? 1 : 0)) + stopHalves;
  const std::uint64_t perSecond = 2 * std::uint64_t{baudRate};
  return std::chrono::nanoseconds((halfBits * 1'000'000'000 + perSecond - 1) / perSecond);
}

}  // namespace serial::platform
