/*
 * Holds one process-wide exception handler behind a mutex and passes each reported failure to it,
 * writing the failure to standard error when no handler is set or the handler throws.
 */
#include "serial/framework/Application.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace serial {

namespace {

std::mutex handlerMutex;
TExceptionHandler handler;

void WriteToStderr(const std::exception& E) { std::fprintf(stderr, "%s\n", E.what()); }

}  // namespace

void HandleException(TObject* Sender, const std::exception& E) {
  TExceptionHandler current;
  {
    std::lock_guard lock(handlerMutex);
    // The handler is called from a copy taken under the lock, so it may itself set a new handler
    // without deadlocking on the mutex.
    current = handler;
  }
  if (!current) return WriteToStderr(E);
  try {
    current(Sender, E);
  } catch (const std::exception& failure) {
    WriteToStderr(E);
    WriteToStderr(failure);
  } catch (...) {
    WriteToStderr(E);
  }
}

void SetApplicationExceptionHandler(TExceptionHandler Handler) {
  std::lock_guard lock(handlerMutex);
  handler = std::move(Handler);
}

}  // namespace serial
