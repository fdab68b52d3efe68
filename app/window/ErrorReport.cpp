#include "app/window/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "serial/framework/Application.h"
#include "serial/framework/MainThread.h"

namespace app {

namespace {

// Touched on the GUI thread only.
bool showing = false;
std::deque<QString> waiting;

void ShowBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantiro"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace

void InstallErrorReport() {
  serial::SetApplicationExceptionHandler([](serial::TObject*, const std::exception& failure) {
    // A box belongs to the GUI thread; a report from elsewhere goes to standard error.
    if (!serial::IsMainThread()) return static_cast<void>(std::fprintf(stderr, "%s\n", failure.what()));
    ShowErrorReport(QString::fromUtf8(failure.what()));
  });
}

void ShowErrorReport(const QString& Text) {
  if (showing) {
    if (std::find(waiting.begin(), waiting.end(), Text) == waiting.end()) waiting.push_back(Text);
    return;
  }
  showing = true;
  ShowBox(Text);
  while (!waiting.empty()) {
    const QString next = waiting.front();
    waiting.pop_front();
    ShowBox(next);
  }
  showing = false;
}

bool ErrorReportShowing() { return showing; }

}  // namespace app
