#pragma once
// --list: the serial ports the system has recorded, as the tester's window lists them (port,
// friendly name, enumerator), each marked present when the system lists its device as there now
// (a mapped path that names no device is absent); then ports that are present without a record.

#include <string>
#include <vector>

namespace app::check {

struct ListedPort {
  std::string port;  // "COM3"
  std::string friendlyName;
  std::string enumerator;
  // The window's line ("COM3  |  USB Serial Port (COM3)   |   USB"); empty when not recorded.
  std::string line;
  bool recorded = false;
  bool present = false;
};

// Reads the record (throws the registry's failure when a name is not text) and the ports
// present now.
std::vector<ListedPort> ListPorts();

}  // namespace app::check
