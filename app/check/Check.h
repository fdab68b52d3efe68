#pragma once
// vantiro-check as a function: parses the command line, runs the test it asks for, writes the
// report, and returns the exit status (ExitCodes.h). The program's main adds only the signals.

#include <ostream>

#include "serial/platform/Types.h"

namespace app::check {

struct CheckStreams {
  std::ostream& out;  // the report (text, or the JSON document)
  std::ostream& err;  // one-line failures, and the progress line
  // Whether err is a terminal that shows the progress line (and the live table of many ports).
  bool progress = false;
  // The terminal's height in lines, for the live table.
  int rows = 24;
};

// `stop` (an event handle, 0 for none) ends a running test early; its report then says so.
int RunCheck(int argc, char* const argv[], const CheckStreams& streams, serial::platform::HANDLE stop = 0);

}  // namespace app::check
