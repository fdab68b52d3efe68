/*
 * Builds the --list table. Lines recorded by the registered-port reader are split into port,
 * friendly name and enumerator. Each is marked present when its port name exactly matches a name
 * the serial-port enumeration returns. Present names that no recorded line claims are appended
 * after them.
 */
#include "app/check/PortList.h"

#include <algorithm>

#include "app/check/CheckPort.h"
#include "app/ports/RegisteredPorts.h"
#include "serial/ComPortList.h"
#include "serial/framework/Strings.h"

namespace app::check {

namespace {

// The separators of the window's line: port, friendly name, enumerator.
constexpr std::string_view kAfterPort = "  |  ";
constexpr std::string_view kBeforeEnumerator = "   |   ";

ListedPort FromLine(const std::string& line) {
  ListedPort port;
  port.line = line;
  port.recorded = true;
  // Example: "COM3  |  USB Serial Port (COM3)   |   USB" gives port "COM3", friendly name "USB
  // Serial Port (COM3)" and enumerator "USB". With no separator, the whole line is the port and
  // the other two fields stay empty.
  const std::size_t portEnd = line.find(kAfterPort);
  const std::size_t enumeratorAt = line.rfind(kBeforeEnumerator);
  port.port = line.substr(0, portEnd);
  if (portEnd != std::string::npos && enumeratorAt != std::string::npos && enumeratorAt >= portEnd) {
    port.friendlyName = line.substr(portEnd + kAfterPort.size(), enumeratorAt - portEnd - kAfterPort.size());
    port.enumerator = line.substr(enumeratorAt + kBeforeEnumerator.size());
  }
  return port;
}

}  // namespace

std::vector<ListedPort> ListPorts() {
  const std::unique_ptr<serial::TStringList> recorded = app::CollectRegisteredPorts();
  serial::TStringList present;
  serial::ListSerialPorts(present);
  std::vector<std::string> presentNames;
  for (int i = 0; i < present.Count(); ++i) presentNames.push_back(Utf8(present.Strings(i)));

  std::vector<ListedPort> ports;
  for (int i = 0; i < recorded->Count(); ++i) {
    ListedPort port = FromLine(Utf8(recorded->Strings(i)));
    port.present = std::find(presentNames.begin(), presentNames.end(), port.port) != presentNames.end();
    ports.push_back(std::move(port));
  }
  for (const std::string& name : presentNames) {
    const bool listed = std::any_of(ports.begin(), ports.end(), [&](const ListedPort& p) { return p.port == name; });
    // A present name that appears twice is added only once.
    if (listed) continue;
    ListedPort port;
    port.port = name;
    port.present = true;
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace app::check
