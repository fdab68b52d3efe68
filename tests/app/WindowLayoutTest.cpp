// The window as it first shows: every control's parent, place, size, text, visibility and
// enabled state, the tab order, the caption, the client area, the fonts, the first focus, and
// the configuration of ComPort1.

#include <QAbstractButton>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/window/utest_rs.h"
#include "tests/app/WindowFixture.h"

using namespace app;
using namespace app::testing_support;

// The fixture keeps one window for the whole case: initTestCase builds and shows it, each slot
// reads or briefly changes that same window, and cleanupTestCase destroys it. A slot that changes
// the window, such as a resize, therefore restores it before returning.
class WindowLayoutTest : public QObject {
  Q_OBJECT

 private:
  // The window is owned here so that cleanupTestCase can destroy it inside qExec, while the
  // application object made in main still exists.
  std::unique_ptr<Ttest_rs> window;

  // Looks up a control by its object name. The name "test_rs" stands for the window itself, which
  // lets the data table name the window as a parent. A name with no match gives nullptr, and
  // Control() checks for that before using the result.
  QWidget* Control(const QString& name) const {
    return name == "test_rs" ? window.get() : window->findChild<QWidget*>(name);
  }

  // Tries the button, label, line edit, memo and spin box casts in turn and returns the text of
  // the first that matches. A panel or any other widget gives an empty string, which is why
  // Panel_baza's row expects "".
  static QString Caption(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* memo = qobject_cast<TMemo*>(control)) return memo->Text();
    if (auto* spin = qobject_cast<TSpinEdit*>(control)) return spin->text();
    return {};
  }

 private slots:
  // The test port map is loaded before the window is built. ShowActive waits until the window is
  // active, so the first-focus check in WindowAndFonts sees the window as it first shows.
  void initTestCase() {
    UseTestPorts();
    window = std::make_unique<Ttest_rs>();
    QVERIFY(ShowActive(window.get()));
  }
  void cleanupTestCase() { window.reset(); }

  // Each row is tagged with a control's object name, and Control() finds the control from that
  // tag. A place is the geometry relative to the named parent.
  void Control_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");
    // enabled: the control's own flag (a control on the disabled panel keeps its own flag on).
    QTest::newRow("XiButton1") << "test_rs" << QRect(8, 16, 87, 28) << "Otwórz port" << true << true;
    QTest::newRow("Label1") << "test_rs" << QRect(108, 29, 27, 15) << "COM" << true << true;
    QTest::newRow("SpinEdit1") << "test_rs" << QRect(145, 16, 61, 28) << "1" << true << true;
    QTest::newRow("XiButton2") << "test_rs" << QRect(212, 16, 97, 28) << "Zamknij port" << true << false;
    // The panel's own flag is off, so its children are disabled in effect (see
    // ControlsOnTheDisabledPanelTakeNoInput), even though their rows below expect true.
    QTest::newRow("Panel_baza") << "test_rs" << QRect(8, 76, 497, 469) << "" << true << false;
    QTest::newRow("Label2") << "Panel_baza" << QRect(8, 17, 97, 15) << "Tekst do wyslania" << true << true;
    QTest::newRow("Edit1") << "Panel_baza" << QRect(120, 9, 221, 21) << "Tekst Testowy" << true << true;
    QTest::newRow("CheckBox1") << "Panel_baza" << QRect(347, 17, 118, 17) << "dodaj koniec linii" << true << true;
    QTest::newRow("XiButton4") << "Panel_baza" << QRect(8, 38, 129, 25) << "Wyślij" << true << true;
    QTest::newRow("CheckBox2") << "Panel_baza" << QRect(148, 46, 129, 17) << "wysylaj co sekundę" << true << true;
    QTest::newRow("Label3") << "Panel_baza" << QRect(44, 86, 61, 15) << "Odpowiedz" << true << true;
    QTest::newRow("Memo1") << "Panel_baza" << QRect(120, 84, 349, 373) << "" << true << true;
    QTest::newRow("XiButton5") << "Panel_baza" << QRect(61, 416, 53, 25) << "skasuj" << true << true;
    QTest::newRow("Label4") << "test_rs" << QRect(536, 16, 269, 15) << "Lista dostępnych (zarejestrowanych) portów COM"
                            << true << true;
    QTest::newRow("Label5") << "test_rs" << QRect(536, 37, 228, 15) << "UWAGA - aktualny stan portów sprawdz w " << true
                            << true;
    QTest::newRow("Label6") << "test_rs" << QRect(536, 49, 260, 15) << "panel sterowania / system / menadzer urzadzen"
                            << true << true;
    QTest::newRow("Memo2") << "test_rs" << QRect(536, 70, 341, 188) << "" << true << true;
    // The hidden button's caption is just its object name. Its row expects isVisible false but its
    // own enabled flag on.
    QTest::newRow("XiButton6") << "test_rs" << QRect(648, 264, 75, 25) << "XiButton6" << false << true;
    QTest::newRow("XiButton3") << "test_rs" << QRect(802, 263, 75, 22) << "odświez" << true << true;
  }
  void Control() {
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);
    // The data tag is the row name from Control_data, which is the control's object name.
    QWidget* control = Control(QTest::currentDataTag());
    QVERIFY(control != nullptr);
    // For controls placed directly on the window, Control("test_rs") gives the window itself, so
    // the pointers compare equal.
    QCOMPARE(control->parentWidget(), Control(parent));
    QCOMPARE(control->geometry(), place);
    QCOMPARE(Caption(control), caption);
    QCOMPARE(control->isVisible(), visible);
    // isEnabledTo(parent) asks whether the control would be enabled if its parent were, so it
    // checks only the control's own flag and ignores the disabled panel.
    QCOMPARE(control->isEnabledTo(control->parentWidget()), enabled);
  }

  // isEnabled() takes the ancestors into account, unlike the check in Control. These three report
  // disabled only because Panel_baza is disabled.
  void ControlsOnTheDisabledPanelTakeNoInput() {
    QVERIFY(!window->Edit1->isEnabled());
    QVERIFY(!window->XiButton4->isEnabled());
    QVERIFY(!window->Memo1->isEnabled());
  }

  // HTMLabel1 has no row in the Control table. Its height must equal FittedHeight(), so the label
  // is sized to its rendered text rather than to a fixed height, and only the start and end of
  // that text are compared.
  void AboutTextIsRenderedAndFitted() {
    THTMLabel* about = window->HTMLabel1;
    QCOMPARE(about->parentWidget(), window.get());
    QCOMPARE(about->pos(), QPoint(536, 316));
    QCOMPARE(about->width(), 341);
    QCOMPARE(about->height(), about->FittedHeight());
    QVERIFY(about->text().startsWith("<b>Vantiro</b> pozwala"));
    QVERIFY(about->text().endsWith("„wrócić” do programu."));
  }

  void TabOrderRunsAsDesigned() {
    // The expected focus order. Each listed widget must be the next listed one reached from the
    // widget before it.
    const QWidget* const order[] = {window->SpinEdit1, window->XiButton1, window->XiButton2, window->XiButton3,
                                    window->Edit1,     window->XiButton4, window->CheckBox1, window->CheckBox2,
                                    window->Memo1,     window->XiButton5, window->Memo2,     window->XiButton6};
    const QWidget* at = order[0];
    // For each expected pair, the walk follows nextInFocusChain from the previous widget and skips
    // any widget not in the list. For example, from SpinEdit1 the chain first meets the spin box's
    // inner line edit, which is skipped, and must then reach XiButton1.
    for (std::size_t i = 1; i < std::size(order); ++i) {
      // Skip the inner parts of a control (the spin box's line edit, a memo's viewport).
      const QWidget* next = at->nextInFocusChain();
      while (std::find(std::begin(order), std::end(order), next) == std::end(order)) next = next->nextInFocusChain();
      // Any listed widget stops the inner walk, so a listed widget reached out of turn fails here.
      QCOMPARE(next, order[i]);
      at = next;
    }
  }

  // font().pixelSize() reads the size as set on the window, while QFontInfo reads the font
  // actually resolved. SpinEdit1 resolves to a larger 16 px font. The family may be Arial or
  // Liberation Sans, its metric-compatible substitute.
  void WindowAndFonts() {
    QCOMPARE(window->windowTitle(), QStringLiteral("Vantiro"));
    QCOMPARE(window->size(), QSize(896, 564));
    QCOMPARE(window->font().pixelSize(), 12);
    QCOMPARE(QFontInfo(window->Edit1->font()).pixelSize(), 12);
    QCOMPARE(QFontInfo(window->SpinEdit1->font()).pixelSize(), 16);
    QVERIFY2(QFontInfo(window->font()).family() == "Arial" || QFontInfo(window->font()).family() == "Liberation Sans",
             qPrintable(QFontInfo(window->font()).family()));
    // The first focus goes to SpinEdit1, which is also first in the tab order.
    QCOMPARE(QApplication::focusWidget(), window->SpinEdit1);
    // The window must be centred on its screen within 4 px of Manhattan distance. An offset of
    // (3,1) passes; (3,2) fails.
    const QPoint offCentre = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
  }

  // The controls keep fixed geometry when the window grows. The size is restored to 896x564 so the
  // slots that run after this one see the designed size.
  void ControlsKeepTheirPlacesOnResize() {
    window->resize(1200, 800);
    QCOMPARE(window->Memo2->geometry(), QRect(536, 70, 341, 188));
    QCOMPARE(window->Memo1->geometry(), QRect(120, 84, 349, 373));
    window->resize(896, 564);
  }

  // Besides the initial values, Timer1 is already running at a 1000 ms interval when the window
  // first shows.
  void InitialStates() {
    QVERIFY(window->CheckBox1->isChecked());
    QVERIFY(!window->CheckBox2->isChecked());
    QCOMPARE(window->SpinEdit1->Value(), 1);
    QCOMPARE(window->SpinEdit1->MinValue(), 1);
    QCOMPARE(window->SpinEdit1->MaxValue(), 20);
    QVERIFY(window->Memo1->isReadOnly() == false && window->Memo2->isReadOnly() == false);
    QCOMPARE(window->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(window->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(window->Timer1->isActive());
    QCOMPARE(window->Timer1->interval(), 1000);
  }

  // Puts a fake xdg-open script first on PATH; the script writes its arguments to a file named
  // asked. The test waits for that file rather than for any process. PATH is restored straight
  // after the click, so xdg-open must be looked up during XiButton6Click itself.
  void HiddenButtonStartsTheDeviceViewerDetached() {
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    QFile viewer(bin.filePath("xdg-open"));
    QVERIFY(viewer.open(QIODevice::WriteOnly));
    viewer.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/asked'\n").arg(bin.path()).toUtf8());
    viewer.close();
    // Owner-only read, write and execute, which is enough for the script to run when called by
    // name.
    viewer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    window->XiButton6Click();
    qputenv("PATH", path);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(bin.filePath("asked")); }, kHangGuardMs));
  }

  // Showing the window does not open ComPort1. This slot checks every setting the port is given
  // for the test.
  void ComPortIsConfiguredForTheTest() {
    const serial::TComPort& port = *window->ComPort1;
    QVERIFY(!port.Connected());
    QCOMPARE(port.BaudRate(), serial::br9600);
    QCOMPARE(port.Port(), u"COM1");
    QCOMPARE(port.Parity().Bits(), serial::prNone);
    QCOMPARE(port.StopBits(), serial::sbOneStopBit);
    QCOMPARE(port.DataBits(), serial::dbEight);
    // The events must be exactly RxChar and Error, with no others.
    QVERIFY(port.Events() == (serial::TComEvents{serial::evRxChar, serial::evError}));
    QCOMPARE(port.FlowControl().ControlDTR(), serial::dtrDisable);
    QCOMPARE(port.FlowControl().ControlRTS(), serial::rtsDisable);
    QVERIFY(!port.FlowControl().OutCTSFlow() && !port.FlowControl().OutDSRFlow());
    QVERIFY(!port.FlowControl().XonXoffOut() && !port.FlowControl().XonXoffIn());
    QCOMPARE(port.FlowControl().XonChar(), u'\0');
    QCOMPARE(port.FlowControl().XoffChar(), u'\0');
    QCOMPARE(port.SyncMethod(), serial::smThreadSync);
    // Reading a character must trigger an event, and a handler must be attached for it.
    QVERIFY(port.TriggersOnRxChar());
    QVERIFY(static_cast<bool>(port.OnRxChar()));
  }
};

VANTIRO_WINDOW_TEST_MAIN(WindowLayoutTest)
#include "WindowLayoutTest.moc"
