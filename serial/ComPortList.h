#pragma once
// The names of the serial ports that can be opened now.

#include "serial/framework/Strings.h"

namespace serial {

// Replaces List's content with the port names ("COM1", ...) that the machine root's key
// HARDWARE\DEVICEMAP\SERIALCOMM holds, sorted by CompareText (COM1, COM10, COM2). When that key
// cannot be opened List is left as it was. Values are read by index with a 256-character name
// buffer and a 256-byte data buffer; the first that does not fit, or any other failure, ends the
// listing with the names gathered so far. Nothing is reported.
void ListSerialPorts(TStrings& List);

}  // namespace serial
