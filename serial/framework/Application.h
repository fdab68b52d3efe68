#pragma once
// The application's report of a failure that nobody above the reporting code can take (a
// failure in a window procedure, or while loading a component): it is shown to the user.

#include <exception>
#include <functional>

#include "serial/framework/Object.h"

namespace serial {

using TExceptionHandler = std::function<void(TObject* Sender, const std::exception& E)>;

// Shows E: through the handler set last, else by writing its message to standard error.
// A handler that throws is not called again for that failure; its exception is written instead.
void HandleException(TObject* Sender, const std::exception& E);

// Sets the handler HandleException uses (a GUI shows a message box); empty: standard error.
// Safe from any thread.
void SetApplicationExceptionHandler(TExceptionHandler Handler);

}  // namespace serial
