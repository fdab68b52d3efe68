#pragma once
// The sections of app_bench (see bench/README.md). Each prints its table and records its targets.

#include "bench/comm/Report.h"

namespace vantiro::bench {

struct AppOptions {
  int startups = 15;       // start-ups of the program per platform
  double idleSeconds = 2;  // how long the window idles before its memory is read
  int rounds = 10;         // interleaved rounds of send-to-echo
  int block = 100;         // round trips per variant and round
  int virtualTrips = 2000;
  int appends = 2000;  // appends timed per pane size
};

// The whole program from exec to the window's first paint, offscreen and, when DISPLAY is set,
// on X; then the resident memory of the idle window.
void RunStartupSection(const AppOptions& options, Targets& targets);
// "Wyślij" to the echoed text in Memo1: on the virtual loop-back in instant mode, and on a pty
// echoed by a far-end process, interleaved with the component's own smThreadSync round trip.
void RunEchoSection(const AppOptions& options, Targets& targets);
// One piece appended to the answer pane holding 100 and 100 000 lines.
void RunAppendSection(const AppOptions& options, Targets& targets);

}  // namespace vantiro::bench
