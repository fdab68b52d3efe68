#pragma once
// Line settings as a test hands them to a device: 8N1 binary unless told otherwise.

#include "serial/platform/CommTypes.h"

namespace serial::platform {

inline DCB MakeDcb(DWORD rate, BYTE byteSize = 8, BYTE parity = NOPARITY, BYTE stopBits = ONESTOPBIT,
                   DWORD flags = DCB_fBinary, char xon = 0, char xoff = 0) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = rate;
  dcb.Flags = flags;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.XonChar = xon;
  dcb.XoffChar = xoff;
  return dcb;
}

}  // namespace serial::platform
