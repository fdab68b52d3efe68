#pragma once
// The tester's list of the serial ports the system has recorded: one line per port, the port's
// name, friendly name and enumerator, from the machine root's record of enumerated devices
// (SYSTEM\CurrentControlSet\Enum). No Qt here, so the walk is tested without a display.

#include <memory>

#include "serial/framework/Strings.h"

namespace app {

// Walks SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance> and gives, sorted by
// serial::CompareText, a line "<PortName>  |  <FriendlyName>   |   <enumerator>" for every
// instance whose "Device Parameters" subkey has a PortName beginning with "COM" (exact case).
// Keys that cannot be opened are skipped with what lies below them; a missing FriendlyName gives
// an empty middle. Reads every key afresh and writes nothing. Throws serial::ERegistryException
// ("Invalid data type for 'FriendlyName'") when a FriendlyName or PortName is not text; then no
// list is returned and everything the walk made is released.
std::unique_ptr<serial::TStringList> CollectRegisteredPorts();

}  // namespace app
