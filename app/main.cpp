// The tester: one window; reads no command-line arguments; exit code 0 once the window is closed.
//
// Without a display Qt cannot start; rather than its bare error the program says how to get one.
// VANTIRO_FIRST_PAINT_FD, when set to an open descriptor, receives one byte once the window has
// first been painted (the start-up benchmark waits for it).

#include <QEvent>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "app/window/Application.h"
#include "app/window/utest_rs.h"

namespace {

bool DisplayMissing() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return false;
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
  };
  return unset("DISPLAY") && unset("WAYLAND_DISPLAY");
}

// Writes one byte to the descriptor named by VANTIRO_FIRST_PAINT_FD after the first paint.
class FirstPaintReport : public QObject {
 public:
  explicit FirstPaintReport(QWidget* window) {
    const char* fd = std::getenv("VANTIRO_FIRST_PAINT_FD");
    if (fd == nullptr || *fd == '\0') return;
    fd_ = std::atoi(fd);
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && fd_ >= 0) {
      // After the paint has been done: the next pass of the loop.
      const int fd = fd_;
      fd_ = -1;
      watched->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this, [fd] { [[maybe_unused]] const ssize_t written = ::write(fd, "p", 1); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int main(int, char** argv) {
  if (DisplayMissing()) {
    std::fprintf(stderr,
                 "vantiro: no display to show the window on. Start it in a desktop session (DISPLAY or "
                 "WAYLAND_DISPLAY set) or over ssh -X; without a screen, QT_QPA_PLATFORM=offscreen renders it "
                 "offscreen, and xvfb-run -a runs it on a virtual X server.\n");
    return 1;
  }
  // Qt's own options are not read either: it gets the program's name only.
  int qtArgc = 1;
  app::TApplication application(qtArgc, argv);
  app::Ttest_rs test_rs;
  FirstPaintReport report(&test_rs);
  test_rs.show();
  application.exec();
  return 0;
}
