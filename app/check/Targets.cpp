/*
 * Builds the list of ports to test and rejects it before any port opens. CollectTargets gathers
 * names from the operands, then the --ports-from file, then the present ports; it splits each with
 * SplitTarget and refuses the first pair, or the first name across targets, that comes to an
 * already used device by DeviceOf.
 */
#include "app/check/Targets.h"

#include <fstream>
#include <map>
#include <string_view>

#include "app/check/CheckPort.h"
#include "app/check/ExitCodes.h"
#include "serial/ComPortList.h"
#include "serial/framework/Strings.h"

namespace app::check {

namespace {

// What two names must not share: the device a name maps to, else the name itself.
std::string DeviceOf(const std::string& name) {
  const auto target = TargetOf(name);
  return target ? target->Text() : name;
}

std::string Trimmed(const std::string& line) {
  // Strips spaces, tabs and carriage returns at both ends; a line of only these becomes empty.
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

constexpr std::string_view kNameStarts[] = {"COM", "com", "/", "virtual:", "rfc2217://", "tcp://"};

TargetList Refused(std::string error, int code) {
  TargetList list;
  list.error = std::move(error);
  list.code = code;
  return list;
}

}  // namespace

Target SplitTarget(const std::string& operand) {
  for (std::size_t colon = operand.find(':'); colon != std::string::npos; colon = operand.find(':', colon + 1)) {
    const std::string_view rest = std::string_view(operand).substr(colon + 1);
    // "//" follows the scheme of a converter's address, never a port of its own.
    if (colon == 0 || rest.empty() || rest.starts_with("//")) continue;
    for (const std::string_view start : kNameStarts) {
      if (rest.starts_with(start)) return Target{operand.substr(0, colon), std::string(rest)};
    }
  }
  return Target{operand, {}};
}

TargetList CollectTargets(const Options& options) {
  std::vector<std::string> names = options.ports;
  if (!options.portsFile.empty()) {
    std::ifstream file(options.portsFile);
    if (!file) return Refused("--ports-from: " + options.portsFile + " cannot be read", kExitUsage);
    for (std::string line; std::getline(file, line);) {
      line = Trimmed(line);
      if (!line.empty() && line.front() != '#') names.push_back(line);
    }
    // names already holds the operands, so this refusal comes only when operands and file together
    // name nothing; blank lines and lines starting with '#' do not count.
    if (names.empty()) return Refused("--ports-from: " + options.portsFile + " names no port", kExitUsage);
  }
  if (options.allPorts) {
    serial::TStringList present;
    serial::ListSerialPorts(present);
    for (int i = 0; i < present.Count(); ++i) names.push_back(Utf8(present.Strings(i)));
    if (names.empty()) return Refused("--all: no port of the port map is present", kExitPortFailure);
  }
  TargetList list;
  std::map<std::string, std::string> seen;
  for (const std::string& operand : names) {
    const Target target = SplitTarget(operand);
    if (target.Pair() && DeviceOf(target.port) == DeviceOf(target.peer)) {
      return Refused(operand + ": a pair needs two different ports", kExitUsage);
    }
    for (const std::string& name : {target.port, target.peer}) {
      if (name.empty()) continue;
      const std::string device = DeviceOf(name);
      // seen keeps the first name that took each device; a later emplace fails, and the message
      // tells a repeated name apart from two names of one device.
      const auto [at, added] = seen.emplace(device, name);
      if (!added) {
        return Refused(at->second == name ? name + " is named twice"
                                          : at->second + " and " + name + " are the same port (" + device + ")",
                       kExitUsage);
      }
    }
    list.targets.push_back(target);
  }
  return list;
}

}  // namespace app::check
