#pragma once
// A client of QEMU's machine protocol on a local socket: one command at a time, every wait
// bounded by a deadline. Events that arrive between commands are kept for WaitEvent.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "serial/platform/detail/Deadline.h"
#include "serial/platform/detail/UniqueFd.h"

namespace bed {

using serial::platform::Deadline;

class Qmp {
 public:
  // Connects (retrying while QEMU has not made the socket yet) and leaves the greeting mode.
  bool Connect(const std::string& path, Deadline deadline);
  // The command's answer ("return" or "error" object); nullopt when none came in time.
  std::optional<nlohmann::json> Execute(const std::string& command, const nlohmann::json& arguments, Deadline deadline);
  // True once the event has come (or had come since the last command).
  bool WaitEvent(const std::string& name, Deadline deadline);

 private:
  std::optional<nlohmann::json> NextMessage(Deadline deadline);

  serial::platform::UniqueFd socket_;
  std::string pending_;
  std::vector<nlohmann::json> events_;
};

// Connects a stream socket to a local path, retrying until the deadline; -1 when it never could.
int ConnectLocal(const std::string& path, Deadline deadline);

}  // namespace bed
