// vantiro-check: the command-line loop-back tester. Ctrl-C (or SIGTERM, SIGHUP) ends a running
// test early and still writes its report; a second one ends the program at once.

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/check/Check.h"
#include "serial/platform/detail/Events.h"

namespace {

namespace sp = serial::platform;

// Blocks the stop signals in every thread (call before any thread starts) and sets `stop` when
// the first one comes.
void WatchStopSignals(sp::HANDLE stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, stop] {
    int received = 0;
    sigwait(&signals, &received);
    sp::SetEvent(stop);
    sigwait(&signals, &received);
    _exit(128 + received);
  }).detach();
}

}  // namespace

int main(int argc, char* argv[]) {
  const sp::HANDLE stop = sp::CreateEventW(nullptr, sp::TRUE, sp::FALSE, nullptr);
  if (stop != 0) WatchStopSignals(stop);
  app::check::CheckStreams streams{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
  winsize size{};
  if (streams.progress && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) streams.rows = size.ws_row;
  const int code = app::check::RunCheck(argc, argv, streams, stop);
  std::cout.flush();
  return code;
}
