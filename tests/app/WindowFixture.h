#pragma once
// Helpers of the window tests: the port map they run on, waiting while Qt's loop runs, a timer
// tick through the real connection, and a watcher that answers modal message boxes.

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>

#include <functional>
#include <optional>
#include <vector>

#include "app/window/Application.h"
#include "serial/platform/devices/VirtualPorts.h"
#include "serial/platform/ports/PortMap.h"
#include "tests/platform/RegistryFixture.h"

namespace app::testing_support {

// Only a guard against a hang: no test relies on it for timing.
inline constexpr int kHangGuardMs = 20000;

// COM1 is the loop-back plug (instant), COM2 one end of a null-modem pair whose other end the
// test may hold; nothing else resolves.
inline constexpr char kPorts[] = "COM1=virtual:loopback;COM2=virtual:pair/window/a";

inline void UseTestPorts() {
  serial::platform::PortMapSources sources;
  sources.environment = kPorts;
  serial::platform::PortMap::Reload(sources);
  serial::platform::VirtualPorts::RemoveAll();
  serial::platform::VirtualPorts::Control("loopback")->SetInstant(true);
  serial::platform::VirtualPorts::Control("pair/window/a")->SetInstant(true);
}

inline serial::platform::VirtualPortControl Port(const char* name) {
  return *serial::platform::VirtualPorts::Control(name);
}

// Runs Qt's loop until done() holds; false when the hang guard passed first.
inline bool WaitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, kHangGuardMs); }

// Shows a window and waits until it has the keyboard (on X without a window manager nobody else
// activates it); false when the hang guard passed first.
inline bool ShowActive(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, kHangGuardMs);
}

// One tick of a timer, delivered as Qt delivers it (through the timer's own event).
inline void Tick(QTimer* timer) {
  QTimerEvent tick(timer->timerId());
  QCoreApplication::sendEvent(timer, &tick);
}

// What a modal message box showed.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// The visible message boxes now.
inline std::vector<QMessageBox*> OpenBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Watches for modal message boxes while the code under test runs its own loop: each box is
// recorded, `whileOpen` runs on it (on every poll until it returns true) and the box is then
// answered with OK. A box left open longer than the hang guard is answered anyway.
class BoxWatcher : public QObject {
 public:
  explicit BoxWatcher(std::function<bool()> whileOpen = [] { return true; }) : whileOpen_(std::move(whileOpen)) {
    connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    poll_.start(5);
  }

  const std::vector<SeenBox>& Seen() const { return seen_; }
  // The largest number of boxes seen open at once.
  int MostOpenAtOnce() const { return mostOpen_; }

 private:
  void Poll() {
    const auto boxes = OpenBoxes();
    mostOpen_ = std::max(mostOpen_, static_cast<int>(boxes.size()));
    if (boxes.empty()) return;
    QMessageBox* box = boxes.back();
    if (box != current_) {
      current_ = box;
      seen_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
      openedAt_.start();
    }
    if (whileOpen_() || openedAt_.hasExpired(kHangGuardMs)) {
      current_ = nullptr;
      box->button(QMessageBox::Ok)->click();
    }
  }

  std::function<bool()> whileOpen_;
  QTimer poll_;
  QMessageBox* current_ = nullptr;
  QElapsedTimer openedAt_;
  std::vector<SeenBox> seen_;
  int mostOpen_ = 0;
};

}  // namespace app::testing_support

// The test's main: the tester's own application object, so deliveries and failure reports take
// the program's paths, and a registry of the test's own whose views hold no devices (a test may
// serve other views), so the window's port list never reads the machine's.
#define VANTIRO_WINDOW_TEST_MAIN(TestClass)                                    \
  int main(int argc, char** argv) {                                            \
    serial::platform::testing_support::TemporaryRegistry registry;             \
    serial::platform::testing_support::FixtureStore(registry.File("views.db")) \
        .Key({u"SYSTEM", u"CurrentControlSet", u"Enum"});                      \
    registry.UseViews(registry.File("views.db"));                              \
    app::TApplication application(argc, argv);                                 \
    TestClass test;                                                            \
    return QTest::qExec(&test, argc, argv);                                    \
  }
