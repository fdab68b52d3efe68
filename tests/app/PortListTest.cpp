// The list of registered ports in Memo2: filled before the window first shows, replaced (never
// appended to) by "odświez", and a failure of the walk reported while Memo2 keeps its lines.

#include <QTest>

#include <memory>

#include "app/window/utest_rs.h"
#include "tests/app/WindowFixture.h"

using namespace app;
using namespace app::testing_support;
using serial::platform::testing_support::FixtureStore;
using serial::platform::testing_support::TemporaryRegistry;

// Builds a temporary registry of device instances and checks the port list the window shows in
// Memo2, one line per port in the form "COMn  |  friendly name   |   bus". The list is filled when
// the window is built, rebuilt in full by XiButton3, and left as it was when walking the registry
// fails. init writes two ports into a fixture file and points the registry at it; a slot may add
// entries later through the same store, and the next refresh picks them up.
class PortListTest : public QObject {
  Q_OBJECT

 private:
  // Provides the temporary file that holds the fixture; a fresh one is made in each init.
  std::unique_ptr<TemporaryRegistry> registry;
  // Kept past init so a slot can add ports, or a broken one, after the window exists.
  std::unique_ptr<FixtureStore> views;

  // An instance whose FriendlyName is a number, which the walk refuses.
  void AddBrokenPort() {
    views->Value({u"SYSTEM", u"CurrentControlSet", u"Enum", u"USB", u"VID_9", u"9"}, u"FriendlyName",
                 serial::platform::REG_DWORD, FixtureStore::Dword(7));
    // The refusal comes from the FriendlyName value's DWORD type, which the walk rejects.
    views->Key({u"SYSTEM", u"CurrentControlSet", u"Enum", u"USB", u"VID_9", u"9", u"Device Parameters"});
  }

 private slots:
  void init() {
    UseTestPorts();
    registry = std::make_unique<TemporaryRegistry>();
    views = std::make_unique<FixtureStore>(registry->File("views.db"));
    // The Enum key has to exist before ports are added under it.
    views->Key({u"SYSTEM", u"CurrentControlSet", u"Enum"});
    views->Port(u"USB", u"VID_0403&PID_6001", u"A5", u"USB Serial Port (COM10)", u"COM10")
        .Port(u"ACPI", u"PNP0501", u"1", u"Communications Port (COM1)", u"COM1");
    // Points the registry at the fixture only after it has been filled.
    registry->UseViews(registry->File("views.db"));
  }
  void cleanup() {
    // The store goes before the registry whose file it writes into.
    views.reset();
    registry.reset();
  }

  void TheListIsThereWhenTheWindowFirstShows() {
    Ttest_rs window;
    // The list is already there with no show call, so the constructor fills it.
    QCOMPARE(window.Memo2->Text(), QStringLiteral("COM1  |  Communications Port (COM1)   |   ACPI\n"
                                                  "COM10  |  USB Serial Port (COM10)   |   USB"));
  }

  void RefreshReplacesTheListAndTypedLines() {
    Ttest_rs window;
    QVERIFY(ShowActive(&window));
    window.Memo2->moveCursor(QTextCursor::End);
    window.Memo2->insertPlainText("\ntyped by the user");
    // A port added after the window was built appears only through the refresh.
    views->Port(u"USB", u"VID_10C4&PID_EA60", u"0001", u"CP2102 (COM2)", u"COM2");
    QTest::mouseClick(window.XiButton3, Qt::LeftButton);
    // The line typed by the user is gone: the refresh replaces the whole text rather than
    // appending.
    QCOMPARE(window.Memo2->Text(), QStringLiteral("COM1  |  Communications Port (COM1)   |   ACPI\n"
                                                  "COM10  |  USB Serial Port (COM10)   |   USB\n"
                                                  "COM2  |  CP2102 (COM2)   |   USB"));
  }

  void AFailingRefreshIsReportedAndKeepsTheList() {
    Ttest_rs window;
    QVERIFY(ShowActive(&window));
    const QString before = window.Memo2->Text();
    AddBrokenPort();
    BoxWatcher watcher;
    QTest::mouseClick(window.XiButton3, Qt::LeftButton);
    QCOMPARE(watcher.Seen().size(), 1u);
    // The report names the value with the bad type, and Memo2 keeps the lines it had before the
    // click.
    QCOMPARE(watcher.Seen()[0].text, QStringLiteral("Invalid data type for 'FriendlyName'"));
    QCOMPARE(watcher.Seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(window.Memo2->Text(), before);
  }

  // A walk that fails while the window is being built is reported once, leaves Memo2 empty and
  // does not stop the window from showing.
  void AFailureWhileCreatingLeavesTheListEmptyAndTheWindowOpens() {
    AddBrokenPort();
    BoxWatcher watcher;
    Ttest_rs window;
    QCOMPARE(watcher.Seen().size(), 1u);
    QCOMPARE(window.Memo2->Text(), QString());
    QVERIFY(ShowActive(&window));
  }
};

VANTIRO_WINDOW_TEST_MAIN(PortListTest)
#include "PortListTest.moc"
