// app_bench: the tester's window measured as a user meets it. See bench/README.md.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/window/Application.h"
#include "bench/app/AppSections.h"
#include "bench/comm/Failure.h"
#include "tests/support/EchoFarEnd.h"

int main(int argc, char** argv) {
  using namespace vantiro::bench;
  // When the arguments mark this process as a far end, its result becomes the exit code and
  // nothing else runs.
  if (const auto farEnd = serial::testing_support::RunIfFarEnd(argc, argv)) return *farEnd;
  AppOptions options;
  bool startup = true, echo = true, append = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // atoi of the text after the prefix; text that is not a number gives 0.
    const auto value = [&](const char* name) { return std::atoi(arg.c_str() + std::strlen(name)); };
    if (arg == "--quick") {
      // Replaces all six options in field order, so options given before --quick are lost and
      // later ones still apply.
      options = {3, 0.5, 2, 20, 200, 200};
    } else if (arg.starts_with("--startups=")) {
      options.startups = value("--startups=");
    } else if (arg.starts_with("--rounds=")) {
      options.rounds = value("--rounds=");
    } else if (arg.starts_with("--block=")) {
      options.block = value("--block=");
    } else if (arg.starts_with("--only=")) {
      // Seven is the length of "--only="; sections are found by substring, so "--only=echo,append"
      // runs both.
      const std::string only = arg.substr(7);
      startup = only.find("startup") != std::string::npos;
      echo = only.find("echo") != std::string::npos;
      append = only.find("append") != std::string::npos;
    } else {
      std::fprintf(stderr,
                   "usage: app_bench [--quick] [--startups=N] [--rounds=N] [--block=N] "
                   "[--only=startup,echo,append]\n");
      return 2;
    }
  }
  // A far end that dies must show up as a failed write, not end the run.
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt sees only the program name, so the benchmark's own options never reach it.
  int qtArgc = 1;
  app::TApplication application(qtArgc, argv);
  try {
    Targets targets;
    if (startup) RunStartupSection(options, targets);
    if (echo) RunEchoSection(options, targets);
    if (append) RunAppendSection(options, targets);
    targets.PrintSummary();
  } catch (const Failure& failure) {
    // Flushing first puts the tables already printed before the failure line.
    std::fflush(stdout);
    std::fprintf(stderr, "app_bench: FAILED: %s\n", failure.what());
    return 1;
  }
  return 0;
}
