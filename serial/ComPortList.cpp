// The port listing: the serial ports present now, from the registry's SERIALCOMM key.
#include "serial/ComPortList.h"

#include "serial/platform/Registry.h"

namespace serial {

using namespace platform;

void ListSerialPorts(TStrings& List) {
  ScopedKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, key.Out()) != ERROR_SUCCESS) {
    return;
  }
  TStringList ports;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    BYTE data[256];
    DWORD nameLength = 256;
    DWORD dataSize = sizeof data;
    // Enumeration stops at the first index that fails, normally when no value is left.
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, nullptr, data, &dataSize) != ERROR_SUCCESS) break;
    String port;
    // Data is read as little-endian UTF-16 units up to a NUL or the end, and an odd last byte is
    // dropped. The bytes 43 00 4F 00 give "CO".
    for (DWORD i = 0; i + 1 < dataSize; i += 2) {
      const auto unit = static_cast<Char>(data[i] | (data[i + 1] << 8));
      if (unit == 0) break;
      port += unit;
    }
    ports.Add(port);
  }
  ports.Sort();
  List.Assign(ports);
}

}  // namespace serial
