// The window's own widgets: the gradient button's looks and focus, the spin box's rules, the
// answer pane's appending and its scroll bars.

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "app/window/HTMLabel.h"
#include "app/window/Memo.h"
#include "app/window/SpinEdit.h"
#include "app/window/XiButton.h"
#include "tests/app/WindowFixture.h"

using namespace app;
using namespace app::testing_support;

// Tests the window's custom widgets one at a time, each built fresh inside its slot. TXiButton is
// checked for its painted border and face in every colour scheme and state, and for taking the
// focus and clicking. TSpinEdit is checked for how it reads typed text, clamps it to its range
// when the focus leaves, filters pasted text and steps with the arrows. TMemo is checked for how
// it joins appended pieces across split line ends without moving the view, and its scroll bars are
// compared pixel by pixel with a plain QPlainTextEdit's. THTMLabel is checked for fitting its
// height to wrapped rich text on a white background.
class WidgetsTest : public QObject {
  Q_OBJECT

 private:
  // The colour of the face halfway down (left of the caption) and of the border, as painted.
  static std::pair<QColor, QColor> Painted(TXiButton& button) {
    const QImage image = button.grab().toImage();
    const int middle = image.height() / 2;
    // For the 41-pixel button used below the middle row is 20; x 0 lies on the border and x 6 on
    // the face inside it.
    return {image.pixelColor(6, middle).toRgb(), image.pixelColor(0, middle).toRgb()};
  }

 private slots:
  // Three schemes by four states give twelve rows.
  void XiButtonPaintsEachLook_data() {
    QTest::addColumn<int>("scheme");
    QTest::addColumn<int>("state");
    for (const int scheme : {csNeoDesert, csNeoSky, csNeoRose}) {
      for (const int state : {TXiButton::xsNormal, TXiButton::xsOver, TXiButton::xsDown, TXiButton::xsDisabled}) {
        QTest::addRow("scheme %d state %d", scheme, state) << scheme << state;
      }
    }
  }
  void XiButtonPaintsEachLook() {
    QFETCH(int, scheme);
    QFETCH(int, state);
    QWidget parent;
    parent.resize(200, 100);
    TXiButton button("x", static_cast<TXiColorScheme>(scheme), &parent);
    button.setGeometry(10, 10, 100, 41);
    QVERIFY(ShowActive(&parent));
    // The pointer rests at 190,90, outside the button, so the other states are not read as hover.
    QTest::mouseMove(&parent, QPoint(190, 90));
    if (state == TXiButton::xsDown) button.setDown(true);
    if (state == TXiButton::xsDisabled) button.setEnabled(false);
    if (state == TXiButton::xsOver) {
      // X tells a window of the pointer only when the pointer crosses into it: a window mapped
      // a moment after the pointer came to rest over it may hear nothing. So the pointer leaves
      // the window and comes back over the button until the button has seen it.
      const auto hovered = [&] {
        QCursor::setPos(parent.mapToGlobal(QPoint(parent.width() + 20, parent.height() + 20)));
        QTest::mouseMove(&button, QPoint(5, 5));
        return QTest::qWaitFor([&] { return button.State() == TXiButton::xsOver; }, 500);
      };
      // Up to three attempts of at most 500 ms each; the || stops at the first that succeeds.
      QVERIFY(hovered() || hovered() || hovered());
    }
    QCOMPARE(button.State(), state);

    const TXiColors colors = XiSchemeColors(static_cast<TXiColorScheme>(scheme));
    // Disabled buttons use one look shared by all schemes, not a look from the scheme.
    const TXiLook& look = state == TXiButton::xsNormal ? colors.Normal
                          : state == TXiButton::xsOver ? colors.Over
                          : state == TXiButton::xsDown ? colors.Down
                                                       : XiDisabledLook();
    const auto [face, border] = Painted(button);
    // The border must match exactly, while the face gets the tolerance below.
    QCOMPARE(border, look.Border);
    // The face's middle lies between its two gradient colours.
    const auto between = [](int value, int a, int b) {
      return value >= std::min(a, b) - 2 && value <= std::max(a, b) + 2;
    };
    QVERIFY(between(face.red(), look.Face.red(), look.Grad.red()));
    QVERIFY(between(face.green(), look.Face.green(), look.Grad.green()));
    QVERIFY(between(face.blue(), look.Face.blue(), look.Grad.blue()));
  }

  // A press moves the focus from the line edit to the button and counts one click; once disabled,
  // the button ignores the next press and the count stays at 1.
  void XiButtonTakesTheFocusOnAPressAndClicks() {
    QWidget parent;
    QLineEdit other(&parent);
    TXiButton button("x", csNeoSky, &parent);
    button.setGeometry(0, 40, 80, 25);
    QVERIFY(ShowActive(&parent));
    other.setFocus();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(button.hasFocus());
    QCOMPARE(clicks, 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
  }

  // Rows for a 1 to 20 spin box: the text right after typing, the value read from it, and the text
  // once the focus leaves. Out-of-range text stays as typed until the focus leaves and is then
  // clamped: 25 becomes 20 and -5 or 0 becomes 1. Text past int reads as INT_MAX and clamps to 20,
  // letters are dropped as they are typed, "+3" is left as typed because 3 is in range, and "1.5",
  // "-" and empty read 1 and become "1".
  void SpinEditReadsAndClampsItsText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("afterFocusLeft");
    QTest::newRow("in range") << "7"
                              << "7" << 7 << "7";
    QTest::newRow("above") << "25"
                           << "25" << 25 << "20";
    QTest::newRow("below") << "-5"
                           << "-5" << -5 << "1";
    QTest::newRow("zero") << "0"
                          << "0" << 0 << "1";
    QTest::newRow("huge") << "999999999999"
                          << "999999999999" << INT_MAX << "20";
    QTest::newRow("plus sign") << "+3"
                               << "+3" << 3 << "+3";
    QTest::newRow("letters refused") << "a1b2"
                                     << "12" << 12 << "12";
    QTest::newRow("no integer") << "1.5"
                                << "1.5" << 1 << "1";
    QTest::newRow("only a sign") << "-"
                                 << "-" << 1 << "1";
    QTest::newRow("empty") << ""
                           << "" << 1 << "1";
  }
  void SpinEditReadsAndClampsItsText() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, value);
    QFETCH(QString, afterFocusLeft);
    QWidget parent;
    TSpinEdit spin(1, 20, &parent);
    QLineEdit other(&parent);
    other.move(0, 40);
    QVERIFY(ShowActive(&parent));
    spin.setFocus();
    spin.selectAll();
    // Backspace clears the selected starting text, so the "empty" row really starts from nothing.
    QTest::keyClick(&spin, Qt::Key_Backspace);
    // The locale's own decimal separator is typed, and the shown text is then taken from the
    // widget, so the row does not depend on the locale.
    QTest::keyClicks(&spin, typed == "1.5" ? "1" + QLocale().decimalPoint() + "5" : typed);
    if (typed == "1.5") shown = spin.text();
    QCOMPARE(spin.text(), shown);
    QCOMPARE(spin.Value(), value);
    other.setFocus();
    QCOMPARE(spin.text(), afterFocusLeft);
  }

  // A tab and a newline are dropped from the paste, giving "12"; "COM5" is refused as a whole, so
  // the selected "12" stays instead of turning into "5".
  void SpinEditPasteDropsControlCharactersAndRefusesLetters() {
    TSpinEdit spin(1, 20, nullptr);
    spin.selectAll();
    QApplication::clipboard()->setText("1\t2\n");
    QTest::keySequence(&spin, QKeySequence::Paste);
    QCOMPARE(spin.text(), QStringLiteral("12"));
    spin.selectAll();
    QApplication::clipboard()->setText("COM5");
    QTest::keySequence(&spin, QKeySequence::Paste);
    QCOMPARE(spin.text(), QStringLiteral("12"));
  }

  // Steps stop at both ends: down from 1 stays 1, two up reach 3, up from 20 stays 20, and the
  // Down key takes 20 to 19.
  void SpinEditArrowsStepWithinTheRange() {
    TSpinEdit spin(1, 20, nullptr);
    spin.stepDown();
    QCOMPARE(spin.Value(), 1);
    spin.stepUp();
    spin.stepUp();
    QCOMPARE(spin.Value(), 3);
    spin.SetValue(20);
    spin.stepUp();
    QCOMPARE(spin.text(), QStringLiteral("20"));
    QTest::keyClick(&spin, Qt::Key_Down);
    QCOMPARE(spin.Value(), 19);
  }

  // A CR LF gives one newline even when split across two appends, a lone CR becomes a newline, LF
  // after LF keeps both, and other control characters, NUL included, stay as they are.
  void MemoJoinsPiecesAndLineEnds_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("text");
    QTest::newRow("runs on") << QStringList{"ab", "cd"} << "abcd";
    QTest::newRow("CR LF") << QStringList{"ab\r\ncd"} << "ab\ncd";
    QTest::newRow("CR LF split") << QStringList{"ab\r", "\ncd"} << "ab\ncd";
    QTest::newRow("lone LF") << QStringList{"ab\n", "\ncd"} << "ab\n\ncd";
    QTest::newRow("lone CR") << QStringList{"ab\r", "cd\r"} << "ab\ncd\n";
    // "ab\r" shows "ab\n"; then the next CR is a line end of its own and its LF pairs with it,
    // giving one newline more.
    QTest::newRow("CR, then CR LF") << QStringList{"ab\r", "\r\n"} << "ab\n\n";
    QTest::newRow("other control characters kept")
        << QStringList{QString("a\tb") + QChar(0)} << QString("a\tb") + QChar(0);
  }
  void MemoJoinsPiecesAndLineEnds() {
    QFETCH(QStringList, pieces);
    QFETCH(QString, text);
    TMemo memo(nullptr);
    for (const QString& piece : pieces) memo.AppendText(piece);
    QCOMPARE(memo.Text(), text);
  }

  // After "ab\r" a following LF would count as the second half of that CR LF, but the user's "x"
  // comes between them, so the LF is a line end of its own.
  void MemoTakesAnLFAfterTheUsersOwnTextAsALineEnd() {
    TMemo memo(nullptr);
    memo.AppendText("ab\r");
    memo.moveCursor(QTextCursor::End);
    memo.insertPlainText("x");
    memo.AppendText("\ncd");
    QCOMPARE(memo.Text(), QStringLiteral("ab\nx\ncd"));
  }

  // The view sits at 10 with the cursor at the end; after appending and letting deferred layout
  // run, it is still at 10, so appending does not follow the text down.
  void MemoAppendingDoesNotMoveTheView() {
    TMemo memo(nullptr);
    memo.resize(200, 100);
    QVERIFY(ShowActive(&memo));
    for (int line = 0; line < 100; ++line) memo.AppendText(QStringLiteral("line %1\r\n").arg(line));
    memo.moveCursor(QTextCursor::End);
    memo.verticalScrollBar()->setValue(10);
    memo.AppendText("more\r\nand more\r\n");
    QCoreApplication::processEvents();
    QCOMPARE(memo.verticalScrollBar()->value(), 10);
  }

  // The panes draw their scroll bars tile by tile; they must look as the application's style
  // draws them (groove, arrows, a slider away from its ends, in a pane of a window): the same
  // pixels but for a few anti-aliased corner pixels that round slightly differently.
  void MemoScrollBarsLookAsTheApplicationStyleDrawsThem() {
    QWidget window;
    window.resize(800, 400);
    TMemo memo(&window);
    QPlainTextEdit plain(&window);
    // Both edits get the same wrap mode, scroll bar policies, size, content and scroll positions,
    // so any difference in their scroll bars comes from how they are drawn.
    QPlainTextEdit* const both[] = {&memo, &plain};
    for (QPlainTextEdit* edit : both) {
      edit->setLineWrapMode(QPlainTextEdit::NoWrap);
      edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      edit->resize(349, 373);
      for (int line = 0; line < 150; ++line) {
        edit->appendPlainText(QStringLiteral("line %1 long enough to scroll sideways as well as down").arg(line));
      }
    }
    memo.move(10, 13);
    plain.move(420, 13);
    QVERIFY(ShowActive(&window));
    for (QPlainTextEdit* edit : both) {
      edit->verticalScrollBar()->setValue(40);
      edit->horizontalScrollBar()->setValue(10);
    }
    // The memo's scroll bars use a different style object from the plain edit's; otherwise the
    // comparison would set one drawing against itself.
    QVERIFY(memo.verticalScrollBar()->style() != plain.verticalScrollBar()->style());
    // RGB32 puts both areas in one format, so their pixels can be compared value for value.
    const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto compare = [&](QWidget* tiled, QWidget* whole) {
      const QPoint a = tiled->mapTo(&window, QPoint());
      const QPoint b = whole->mapTo(&window, QPoint());
      int differing = 0;
      for (int y = 0; y < tiled->height(); ++y) {
        for (int x = 0; x < tiled->width(); ++x) {
          const QRgb p = shown.pixel(a + QPoint(x, y));
          const QRgb q = shown.pixel(b + QPoint(x, y));
          if (p == q) continue;
          ++differing;
          // Any differing pixel may be off by at most 24 on its worst channel, and at most four
          // pixels in a scroll bar may differ.
          const int most =
              std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
          QVERIFY2(most <= 24, qPrintable(QStringLiteral("pixel %1,%2 differs by %3").arg(x).arg(y).arg(most)));
        }
      }
      QVERIFY2(differing <= 4, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    };
    compare(memo.verticalScrollBar(), plain.verticalScrollBar());
    compare(memo.horizontalScrollBar(), plain.horizontalScrollBar());
  }

  // Width stays at 200 while the height follows the text: two lines give exactly FittedHeight, and
  // a longer third line that wraps makes the label taller.
  void HTMLabelRendersBoldAndLineBreaksWrappedToItsWidth() {
    THTMLabel label(nullptr);
    label.resize(200, 10);
    label.SetHTMLText("<b>bold</b> and plain<br>second line");
    const int twoLines = label.height();
    QCOMPARE(twoLines, label.FittedHeight());
    label.SetHTMLText("<b>bold</b> and plain<br>second line<br>third line with many words to wrap around twice");
    QVERIFY(label.height() > twoLines);
    QCOMPARE(label.width(), 200);
    QCOMPARE(label.margin(), 8);
    QCOMPARE(label.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(label.autoFillBackground());
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    // The pixel at 2,2 lies inside the 8-pixel margin, so it shows the white background the label
    // fills itself.
    QCOMPARE(label.grab().toImage().pixelColor(2, 2), QColor(Qt::white));
  }
};

VANTIRO_WINDOW_TEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
