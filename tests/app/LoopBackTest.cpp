// The loop-back test on the real window, click by click: open, send, receive, periodic sending,
// close, the open-failure box and the default error report.

#include <QSignalSpy>
#include <QTest>

#include <QElapsedTimer>
#include <QScrollBar>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/window/ErrorReport.h"
#include "app/window/utest_rs.h"
#include "serial/platform/detail/Comm.h"
#include "serial/platform/detail/Handles.h"
#include "tests/app/WindowFixture.h"

using namespace app;
using namespace app::testing_support;

// Drives the real Ttest_rs window click by click and checks what reaches the receive pane Memo1
// over virtual ports. "loopback" echoes whatever the window writes, while "pair/window/a" and
// "pair/window/b" are two joined ends: the test can inject bytes at one or read them at the other.
// Spin value 1 reaches the loopback and 2 reaches pair/window/a. Each slot builds and shows a
// fresh window in init, and cleanup destroys it, so every slot starts with the port closed and the
// pane empty. PaneIs polls because received text reaches the pane only after the event loop runs,
// and BoxWatcher records the message boxes a step raises.
class LoopBackTest : public QObject {
  Q_OBJECT

 private:
  // Recreated for each slot and destroyed in cleanup, so no slot inherits an open port or old pane
  // text.
  std::unique_ptr<Ttest_rs> window;

  void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
  // Sets the number and presses the open button; the QVERIFY stops the slot at once if the port
  // did not connect, so later steps can assume an open port.
  void Open(int number) {
    window->SpinEdit1->SetValue(number);
    Click(window->XiButton1);
    QVERIFY(window->ComPort1->Connected());
  }
  // Makes the bytes arrive at the named virtual port as if they came off the line; the view is
  // passed as pointer and length in the platform's BYTE type.
  void Inject(const char* name, QByteArrayView bytes) {
    Port(name).InjectReceived(
        {reinterpret_cast<const serial::platform::BYTE*>(bytes.data()), static_cast<std::size_t>(bytes.size())});
  }
  QString Pane() const { return window->Memo1->Text(); }
  // Delivery passes through the event thread and then the GUI thread, so an immediate compare
  // would race; WaitUntil keeps polling until the pane matches or gives up.
  bool PaneIs(const QString& text) {
    return WaitUntil([&] { return Pane() == text; });
  }
  // The open and closed states mirror each other: open disables XiButton1 and the spin box and
  // enables XiButton2 and Panel_baza, and closed reverses every one.
  void ExpectOpenState(bool open) {
    QCOMPARE(window->ComPort1->Connected(), open);
    QCOMPARE(window->XiButton1->isEnabled(), !open);
    QCOMPARE(window->SpinEdit1->isEnabled(), !open);
    QCOMPARE(window->XiButton2->isEnabled(), open);
    QCOMPARE(window->Panel_baza->isEnabled(), open);
  }

 private slots:
  void init() {
    UseTestPorts();
    window = std::make_unique<Ttest_rs>();
    // Clicks and key presses need an exposed, active window, hence ShowActive rather than a plain
    // show.
    QVERIFY(ShowActive(window.get()));
  }
  void cleanup() { window.reset(); }

  // With CheckBox1 ticked a send adds a line end, so the default text echoes with "\n"; unticked,
  // two presses run together with no separator between them.
  void SendEchoesWithAndWithoutLineEnd() {
    Open(1);
    ExpectOpenState(true);
    Click(window->XiButton4);
    QVERIFY(PaneIs("Tekst Testowy\n"));
    window->CheckBox1->setChecked(false);
    Click(window->XiButton4);
    Click(window->XiButton4);
    QVERIFY(PaneIs("Tekst Testowy\nTekst TestowyTekst Testowy"));
  }

  // Empty text sent without the line end adds nothing, and sent with it echoes only "\n", so the
  // pane ends as exactly one newline.
  void EmptyTextSendsOnlyTheLineEnd() {
    Open(1);
    Port("loopback").ClearCallLog();
    window->Edit1->clear();
    window->CheckBox1->setChecked(false);
    Click(window->XiButton4);
    window->CheckBox1->setChecked(true);
    Click(window->XiButton4);
    QVERIFY(PaneIs("\n"));
  }

  // 'a' and '€' survive the round trip, while '漢' comes back as '?'.
  void TextOutsideTheCodePageComesBackAsQuestionMarks() {
    Open(1);
    window->Edit1->setText(QStringLiteral("a€漢"));
    window->CheckBox1->setChecked(false);
    Click(window->XiButton4);
    QVERIFY(PaneIs(QStringLiteral("a€?")));
  }

  // The megabyte leaves through pair/window/a and must arrive whole at pair/window/b, which a
  // second TComPort reads on its own thread.
  void AMegabyteOfTextGoesOutWhole() {
    Open(2);
    const int size = 1024 * 1024;
    std::atomic<int> received = 0;
    // The far end takes what comes, as a device at the other end of the line would.
    std::thread farEnd([&] {
      serial::TComPort far(nullptr);
      far.SetPort(u"virtual:pair/window/b");
      far.SetEvents({});
      // Room for all of it: with no flow control a slower reader would lose bytes.
      far.Buffer().SetInputSize(2 * size);
      far.Open();
      std::vector<char> buffer(64 * 1024);
      QElapsedTimer guard;
      guard.start();
      // The loop ends when every byte has been counted or kHangGuardMs runs out, so lost bytes
      // fail the QCOMPARE below instead of hanging the test.
      while (received < size && !guard.hasExpired(kHangGuardMs)) {
        serial::TComEvents events{serial::evRxChar};
        // Waits up to 100 ms for received characters, then reads whatever is buffered; with a 64
        // KiB buffer a megabyte takes at least 16 reads.
        far.WaitForEvent(events, 0, 100);
        received += far.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
      }
    });
    // The window sends only after the far end is open, since bytes written before it opened would
    // have nowhere to go.
    QVERIFY(WaitUntil([] { return Port("pair/window/b").IsOpen(); }));
    window->Edit1->setText(QString(size, u'x'));
    window->CheckBox1->setChecked(false);
    Click(window->XiButton4);
    // Joining first guarantees the reader has finished counting before the total is compared.
    farEnd.join();
    QCOMPARE(received.load(), size);
  }

  void AMegabyteOnTheLoopBackDoesNotHang() {
    Open(1);
    window->Edit1->setText(QString(1024 * 1024, u'x'));
    window->CheckBox1->setChecked(false);
    Click(window->XiButton4);
    // On the loopback the window both sends and receives the megabyte; some text reaching the pane
    // proves the send did not block reception for good.
    QVERIFY(WaitUntil([&] { return !Pane().isEmpty(); }));
  }

  // 200 lines fill the pane and the view goes to the top. "c\r" shows its newline at once, and the
  // "\n" that follows is taken as the second half of that CR LF, so the pane reads "abc\nd", not
  // "abc\n\nd".
  void PiecesAreJoinedInOrderWithoutScrolling() {
    Open(2);
    for (int line = 0; line < 200; ++line) window->Memo1->AppendText(QStringLiteral("line %1\r\n").arg(line));
    window->Memo1->verticalScrollBar()->setValue(0);
    const QString before = Pane();
    Inject("pair/window/a", "ab");
    QVERIFY(PaneIs(before + "ab"));
    Inject("pair/window/a", "c\r");
    QVERIFY(PaneIs(before + "abc\n"));
    Inject("pair/window/a", "\nd");
    QVERIFY(PaneIs(before + "abc\nd"));
    // The view stays at the top while text is appended below it.
    QCOMPARE(window->Memo1->verticalScrollBar()->value(), 0);
  }

  void PeriodicSendingStartsAtTheNextTickAndAPressAddsOneCopy() {
    Open(1);
    window->CheckBox1->setChecked(false);
    window->Edit1->setText("T");
    Click(window->CheckBox2);
    QVERIFY(window->CheckBox2->isChecked());
    // The 50 ms wait shows that ticking CheckBox2 sends nothing by itself; the first copy comes
    // with the next timer tick.
    QTest::qWait(50);
    QCOMPARE(Pane(), QString());
    Tick(window->Timer1);
    QVERIFY(PaneIs("T"));
    // A press between ticks adds one copy and does not disturb the periodic sending: T, TT, then
    // TTT.
    Click(window->XiButton4);
    QVERIFY(PaneIs("TT"));
    Tick(window->Timer1);
    QVERIFY(PaneIs("TTT"));
  }

  // Ticks before opening and ticks with CheckBox2 unticked send nothing, yet Timer1 keeps running
  // at 1000 ms, so the checkbox, not the timer, decides whether a tick sends.
  void TicksDoNothingWhilePeriodicSendingIsOff() {
    Tick(window->Timer1);
    Open(1);
    Tick(window->Timer1);
    QTest::qWait(50);
    QCOMPARE(Pane(), QString());
    QVERIFY(window->Timer1->isActive());
    QCOMPARE(window->Timer1->interval(), 1000);
  }

  void ClosingUnticksPeriodicSendingAndReopeningKeepsThePane() {
    Open(1);
    Click(window->XiButton4);
    QVERIFY(PaneIs("Tekst Testowy\n"));
    Click(window->CheckBox2);
    // Closing unticks CheckBox2 and releases the loopback, and the tick that follows must not send
    // on the closed port.
    Click(window->XiButton2);
    ExpectOpenState(false);
    QVERIFY(!window->CheckBox2->isChecked());
    QVERIFY(!Port("loopback").IsOpen());
    Tick(window->Timer1);
    Open(1);
    QVERIFY(!window->CheckBox2->isChecked());
    Click(window->XiButton4);
    // The pane keeps its text across close and reopen, so the new echo is appended to the first.
    QVERIFY(PaneIs("Tekst Testowy\nTekst Testowy\n"));
  }

  // XiButton5 empties Memo1 alone; the edit text and the port list in Memo2 stay as they were.
  void ClearEmptiesOnlyTheAnswerPane() {
    Open(1);
    Click(window->XiButton4);
    QVERIFY(PaneIs("Tekst Testowy\n"));
    window->Memo2->SetLines({"COM1  |  x   |   y"});
    Click(window->XiButton5);
    QCOMPARE(Pane(), QString());
    QCOMPARE(window->Edit1->text(), QStringLiteral("Tekst Testowy"));
    QCOMPARE(window->Memo2->Text(), QStringLiteral("COM1  |  x   |   y"));
  }

  void UserTextInThePaneStaysAndAnswersFollowIt() {
    Open(1);
    window->Memo1->setFocus();
    QTest::keyClicks(window->Memo1, "typed ");
    Click(window->XiButton4);
    // Text the user types into the pane stays, and the echo is appended after it.
    QVERIFY(PaneIs("typed Tekst Testowy\n"));
  }

  // Port 20 has no device behind it; port 1 is the loopback, which another opener holds in the
  // second row.
  void OpenFailureShowsTheFixedBoxAndStaysClosed_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("held");
    QTest::newRow("no such port") << 20 << false;
    QTest::newRow("held by another opener") << 1 << true;
  }
  void OpenFailureShowsTheFixedBoxAndStaysClosed() {
    QFETCH(int, number);
    QFETCH(bool, held);
    // A second opener of the same loopback, opened only in the "held" row so that the window's own
    // open fails.
    serial::TComPort other(nullptr);
    other.SetPort(u"virtual:loopback");
    other.SetEvents({});
    if (held) other.Open();
    BoxWatcher watcher;
    window->SpinEdit1->SetValue(number);
    Click(window->XiButton1);
    // Exactly one box with the fixed text, a critical icon and only an OK button appears for
    // either cause.
    QCOMPARE(watcher.Seen().size(), 1u);
    QCOMPARE(watcher.Seen()[0].text, QStringLiteral("Błąd otwarcia portu COM\n Niewłaściwy numer lub port zajęty!"));
    QCOMPARE(watcher.Seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(watcher.Seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    ExpectOpenState(false);
    // The failed attempt leaves no handle behind.
    QCOMPARE(window->ComPort1->Handle(), serial::platform::INVALID_HANDLE_VALUE);
    // The user picks another number and tries again.
    other.Close();
    // Once the other opener lets go, the same window opens port 1, so the failure left nothing
    // that blocks a retry.
    Open(1);
  }

  // 25 is typed above the spin box's maximum of 20; when the open button takes the focus the spin
  // box clamps to 20 before the click reads it, so the port becomes COM20, which has no device and
  // raises the one failure box.
  void SpinBoxValueIsClampedWhenAButtonTakesTheFocus() {
    window->SpinEdit1->setFocus();
    window->SpinEdit1->selectAll();
    QTest::keyClicks(window->SpinEdit1, "25");
    BoxWatcher watcher;
    Click(window->XiButton1);
    QCOMPARE(window->SpinEdit1->text(), QStringLiteral("20"));
    QCOMPARE(window->ComPort1->Port(), u"COM20");
    QCOMPARE(watcher.Seen().size(), 1u);
  }

  void TextKeepsArrivingWhileTheReportIsOpen() {
    Open(2);
    Click(window->CheckBox2);
    // The report's box is open: received text still reaches the pane, and ticks pile no boxes.
    bool injected = false;
    int ticks = 0;
    // The callback runs while the report box is open: its first call injects text, the next three
    // fire Timer1, and it returns true once the pane shows the injected text.
    BoxWatcher watcher([&] {
      if (!injected) {
        injected = true;
        Inject("pair/window/a", "still here");
      }
      if (ticks < 3) {
        ++ticks;
        Tick(window->Timer1);
        return false;
      }
      return Pane() == "still here";
    });
    // Raises the default error report directly, without a sender, as a failed write would.
    serial::HandleException(nullptr, std::runtime_error("Write failed"));
    QCOMPARE(watcher.Seen().size(), 1u);
    QCOMPARE(watcher.Seen()[0].text, QStringLiteral("Write failed"));
    QCOMPARE(watcher.Seen()[0].icon, QMessageBox::Critical);
    QCOMPARE(Pane(), QStringLiteral("still here"));
    // Ticks that fire while the report is open add no second box, and the port and the periodic
    // sending both survive the error.
    QCOMPARE(watcher.MostOpenAtOnce(), 1);
    ExpectOpenState(true);
    QVERIFY(window->CheckBox2->isChecked());
  }

  void AnUnpluggedPortReportsEachFailedSendOnce() {
    Open(2);
    Click(window->CheckBox2);
    // Writes to the unplugged end fail, so the tick below raises a report and the three ticks
    // fired while that report is open must not raise more.
    Port("pair/window/a").Unplug();
    int ticksWhileOpen = 0;
    BoxWatcher watcher([&] {
      if (ticksWhileOpen++ < 3) {
        Tick(window->Timer1);
        return false;
      }
      return true;
    });
    Tick(window->Timer1);
    QCOMPARE(watcher.Seen().size(), 1u);
    QVERIFY2(watcher.Seen()[0].text.startsWith("Write"), qPrintable(watcher.Seen()[0].text));
    QCOMPARE(watcher.MostOpenAtOnce(), 1);
    ExpectOpenState(true);
    QVERIFY(window->CheckBox2->isChecked());
    // Replugging leaves the shared virtual port usable for later slots.
    Port("pair/window/a").Replug();
  }

  // With the device gone, closing raises one error, from PurgeComm, yet the window still ends in
  // the closed state with the port released.
  void ClosingAVanishedPortReportsOnceAndShowsTheClosedState() {
    Open(2);
    Click(window->CheckBox2);
    Port("pair/window/a").Unplug();
    BoxWatcher watcher;
    Click(window->XiButton2);
    QCOMPARE(watcher.Seen().size(), 1u);
    QVERIFY2(watcher.Seen()[0].text.startsWith("PurgeComm function failed"), qPrintable(watcher.Seen()[0].text));
    ExpectOpenState(false);
    QVERIFY(!window->CheckBox2->isChecked());
    QVERIFY(!Port("pair/window/a").IsOpen());
    Port("pair/window/a").Replug();
  }

  void AClosingThatLeavesThePortOpenKeepsTheOpenState() {
    Open(1);
    Click(window->CheckBox2);
    // A handler that throws makes the close fail with the port still open.
    window->ComPort1->SetOnBeforeClose([](serial::TObject*) { throw std::runtime_error("Close refused"); });
    BoxWatcher watcher;
    Click(window->XiButton2);
    QCOMPARE(watcher.Seen().size(), 1u);
    QCOMPARE(watcher.Seen()[0].text, QStringLiteral("Close refused"));
    ExpectOpenState(true);
    // CheckBox2 is unticked even though the close failed, so the window unticks it before
    // attempting the close.
    QVERIFY(!window->CheckBox2->isChecked());
    // Clearing the handler lets cleanup's destruction of the window close the port.
    window->ComPort1->SetOnBeforeClose(nullptr);
  }

  void ClosingTheWindowWhileADeliveryWaitsReleasesThePort() {
    Open(2);
    // No event loop runs between the injection and the reset, so the delivery is still pending
    // when the window goes.
    Inject("pair/window/a", "late");
    // The event thread now waits for the GUI thread; the window goes without serving it first.
    window.reset();
    QVERIFY(!Port("pair/window/a").IsOpen());
  }
};

VANTIRO_WINDOW_TEST_MAIN(LoopBackTest)
#include "LoopBackTest.moc"
