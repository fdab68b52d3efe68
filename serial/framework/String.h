#pragma once
// The framework's text: UTF-16 code units, as the component's string properties and conversions expect.

#include <string>

namespace serial {
using Char = char16_t;
using String = std::u16string;
}  // namespace serial
