#pragma once
// English texts of the platform layer's error numbers, for failure reports.

#include <string>

#include "serial/platform/Types.h"

namespace serial::platform {

// The text of an error number, one English sentence ending in a full stop. Every number that
// the layer sets has its own text; any other gives "Unknown error (0x0000ABCD)." with the
// number in hexadecimal, so the lookup never fails.
std::u16string SystemErrorText(DWORD error);

}  // namespace serial::platform
