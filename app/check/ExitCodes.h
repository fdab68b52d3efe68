#pragma once
// What vantiro-check's exit status tells a script or a test rig.

namespace app::check {

enum ExitCode : int {
  kExitPass = 0,         // every check passed
  kExitFail = 1,         // a check ran and failed (or was cut short)
  kExitPortFailure = 2,  // the port could not be opened or configured
  kExitUsage = 3,        // the command line was not understood; nothing was opened
};

}  // namespace app::check
