#pragma once
// The tester's application object: Qt's application with the serial component joined to its
// event loop (TMainThreadWake) and the framework's default error report installed
// (ErrorReport.h). A failure that leaves an event handler is caught in notify and reported, so
// no exception unwinds through Qt's code; the window's own handlers catch theirs earlier.

#include <QApplication>

#include <memory>

#include "app/window/MainThreadWake.h"

namespace app {

class TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& Argc, char** Argv);
  ~TApplication() override;

  bool notify(QObject* Receiver, QEvent* Event) override;

 private:
  std::unique_ptr<TMainThreadWake> wake_;
};

}  // namespace app
