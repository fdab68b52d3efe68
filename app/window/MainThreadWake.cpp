#include "app/window/MainThreadWake.h"

#include <QCoreApplication>

#include <exception>

#include "serial/framework/Application.h"
#include "serial/framework/MainThread.h"

namespace app {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TMainThreadWake::TMainThreadWake() : ready_(new QEvent(kWakeEvent)) {
  serial::SetWakeMainThread([this] {
    if (QEvent* event = ready_.exchange(nullptr, std::memory_order_acq_rel)) QCoreApplication::postEvent(this, event);
  });
}

TMainThreadWake::~TMainThreadWake() {
  serial::SetWakeMainThread({});
  delete ready_.exchange(nullptr);
}

void TMainThreadWake::customEvent(QEvent* Event) {
  if (Event->type() != kWakeEvent) return QObject::customEvent(Event);
  // Made ready before serving: work queued from now on posts it.
  ready_.store(new QEvent(kWakeEvent), std::memory_order_release);
  try {
    serial::CheckSynchronize();
  } catch (const std::exception& failure) {
    // A failure that escaped a window procedure: nobody above can take it.
    serial::HandleException(nullptr, failure);
  }
}

}  // namespace app
