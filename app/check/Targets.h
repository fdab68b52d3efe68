#pragma once
// The ports a run on many ports tests: the operands, every present port of the port map (--all),
// or the lines of a file (--ports-from). Checked before anything is opened: no port may come
// twice, by its name or by the device its name maps to, within a pair or across targets.

#include <string>
#include <vector>

#include "app/check/Options.h"

namespace app::check {

// One port, or two ports joined by a cable (written FIRST:SECOND).
struct Target {
  std::string port;
  std::string peer;
  bool Pair() const { return !peer.empty(); }
  // As written on the command line.
  std::string Name() const { return Pair() ? port + ":" + peer : port; }
};

// Splits FIRST:SECOND at the colon that is followed by the start of a port name (COM, a path,
// "virtual:", "rfc2217://" or "tcp://"), so that names with colons of their own stay whole
// ("virtual:pair/x/a:virtual:pair/x/b", "tcp://host:4001:COM2"). One port: no peer.
Target SplitTarget(const std::string& operand);
inline bool IsPair(const std::string& operand) { return SplitTarget(operand).Pair(); }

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
