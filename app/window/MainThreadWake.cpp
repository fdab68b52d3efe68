#include "app/window/MainThreadWake.h"

#include <QCoreApplication>
#include <QEvent>

#include <exception>

#include "serial/framework/Application.h"
#include "serial/framework/MainThread.h"

namespace app {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TMainThreadWake::TMainThreadWake() {
  serial::SetWakeMainThread([this] {
    if (!posted_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
  });
}

TMainThreadWake::~TMainThreadWake() { serial::SetWakeMainThread({}); }

void TMainThreadWake::customEvent(QEvent* Event) {
  if (Event->type() != kWakeEvent) return QObject::customEvent(Event);
  // Cleared before serving: work queued from now on posts a new event.
  posted_.store(false);
  try {
    serial::CheckSynchronize();
  } catch (const std::exception& failure) {
    // A failure that escaped a window procedure: nobody above can take it.
    serial::HandleException(nullptr, failure);
  }
}

}  // namespace app
