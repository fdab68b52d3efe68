#pragma once
// Joins the component's main-thread queue to Qt's event loop. Each time another thread queues
// work for the GUI thread (an smThreadSync delivery, a message sent to a hidden window), the wake
// hook posts one event to this object, and handling it runs CheckSynchronize. Posted events are
// served by whatever loop runs: the main loop, a modal box's or a QEventLoop of a test, so
// deliveries reach the window while it is idle and while a modal box is open. While the GUI
// thread waits for an event thread to end (Close), the framework's own wait serves the queue.
// At most one such event is pending at a time, however many deliveries wait.

#include <QEvent>
#include <QObject>

#include <atomic>

namespace app {

class TMainThreadWake : public QObject {
  Q_OBJECT

 public:
  // Installs the wake hook; make it on the main thread once the application object exists.
  TMainThreadWake();
  // Removes the hook; once it returns no other thread posts here any more.
  ~TMainThreadWake() override;

 protected:
  void customEvent(QEvent* Event) override;

 private:
  // The event the next wake posts, made on the GUI thread ahead of time (so the waking thread
  // allocates nothing); null while one is posted and not yet served.
  std::atomic<QEvent*> ready_;
};

}  // namespace app
