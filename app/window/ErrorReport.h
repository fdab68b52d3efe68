#pragma once
// The framework's default error report in the window: a failure that no handler takes is shown
// in a modal message box (error icon, one OK button) with the failure's text, and the window
// stays as the handler left it. While the box is open, its event loop keeps serving the window
// (timer ticks, received text). One box at a time: a failure reported while a box is open is
// shown once that box is closed, and a text that is already waiting is not queued again, so a
// failure that repeats (every periodic send after an unplug) never piles up boxes.

#include <QString>

#include <exception>

#include "serial/framework/Application.h"

namespace app {

// Makes the box the framework's report (serial::HandleException). Call on the GUI thread once
// the application object exists.
void InstallErrorReport();

// Shows Text in the report's box, or queues it behind the box that is open.
void ShowErrorReport(const QString& Text);

// Whether a box of the report is open now.
bool ErrorReportShowing();

// Runs Handler; a failure that leaves it goes to the framework's report (serial::HandleException).
// For the window's handlers, so no exception ever unwinds through Qt's code.
template <class F>
void RunReporting(F&& Handler) {
  try {
    Handler();
  } catch (const std::exception& failure) {
    serial::HandleException(nullptr, failure);
  }
}

}  // namespace app
