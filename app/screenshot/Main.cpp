// vantiro-screenshot FILE.png: the tester's window after one echoed send, saved as a picture.
// The window runs on the virtual loop-back port (COM1=virtual:loopback, whatever the machine
// has) and renders offscreen unless QT_QPA_PLATFORM says otherwise.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

#include "app/window/Application.h"
#include "app/window/utest_rs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantiro-screenshot FILE.png\n");
    return 2;
  }
  ::setenv("VANTIRO_PORTS", "COM1=virtual:loopback", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  app::TApplication application(qtArgc, argv);
  app::Ttest_rs window;
  window.show();

  window.XiButton1Click();
  window.XiButton4Click();
  const QString echo = window.Edit1->text() + u'\n';
  const QDeadlineTimer deadline(10000);
  while (!window.Memo1->Text().endsWith(echo) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (!window.Memo1->Text().endsWith(echo)) {
    std::fprintf(stderr, "vantiro-screenshot: the text did not come back\n");
    return 1;
  }
  QCoreApplication::processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "vantiro-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
