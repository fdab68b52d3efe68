/*
 * Ties Qt's application object to the serial component. Construction installs the wake hook and
 * the error report, destruction removes both, and notify turns escaping exceptions into reports.
 */
#include "app/window/Application.h"

#include <exception>
#include <stdexcept>

#include "app/window/ErrorReport.h"
#include "serial/framework/Application.h"

namespace app {

TApplication::TApplication(int& Argc, char** Argv)
    : QApplication(Argc, Argv), wake_(std::make_unique<TMainThreadWake>()) {
  InstallErrorReport();
}

TApplication::~TApplication() {
  // Removes the wake hook before the error handler, while the application object still exists.
  wake_.reset();
  serial::SetApplicationExceptionHandler({});
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& failure) {
    serial::HandleException(nullptr, failure);
  } catch (...) {
    serial::HandleException(nullptr, std::runtime_error("Unknown failure"));
  }
  return false;
}

}  // namespace app
