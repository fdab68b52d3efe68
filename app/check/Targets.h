#pragma once
// The ports a run on many ports tests: the operands, every present port of the port map (--all),
// or the lines of a file (--ports-from). Checked before anything is opened: no port may come
// twice, by its name or by the device its name maps to.

#include <string>
#include <vector>

#include "app/check/Options.h"

namespace app::check {

struct Target {
  std::string port;
};

// The targets in the order given, or the one-line reason there are none to test and the exit
// status that goes with it (bad usage, or no port present).
struct TargetList {
  std::vector<Target> targets;
  std::string error;
  int code = 0;
  bool Ok() const { return error.empty(); }
};

TargetList CollectTargets(const Options& options);

}  // namespace app::check
