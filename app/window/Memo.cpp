#include "app/window/Memo.h"

#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextCursor>
#include <QTextDocument>

#include "app/window/TiledScrollBarStyle.h"

namespace app {

namespace {

// Repaints only when what it draws changed. The text box sets its scroll bars' range and steps
// again after every change of the text, and a slider repaints on every such call: that alone
// repainted both bars for every appended piece, most of the cost of showing it, though a slider
// whose range is empty, or whose pixels stay where they were, looks the same.
class TSteadyScrollBar final : public QScrollBar {
 public:
  TSteadyScrollBar(Qt::Orientation Orientation, QWidget* Parent) : QScrollBar(Orientation, Parent) {}

 protected:
  void sliderChange(SliderChange Change) override {
    if (Change != SliderOrientationChange && Look() == painted_) return;
    QScrollBar::sliderChange(Change);
  }

  void paintEvent(QPaintEvent* Event) override {
    painted_ = Look();
    QScrollBar::paintEvent(Event);
  }

 private:
  // What the slider's state shows: where the slider is, and whether it stands at an end.
  struct TLook {
    QRect slider;
    bool atMinimum = false;
    bool atMaximum = false;
    bool operator==(const TLook&) const = default;
  };

  TLook Look() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
  }

  // Nothing painted yet: the null rectangle matches no slider.
  TLook painted_{QRect(), true, false};
};

}  // namespace

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBar(new TSteadyScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new TSteadyScrollBar(Qt::Horizontal, this));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
  // Repainted with every new line: drawn without Qt's paint thread pool (TiledScrollBarStyle.h).
  verticalScrollBar()->setStyle(TiledScrollBarStyle());
  horizontalScrollBar()->setStyle(TiledScrollBarStyle());
}

bool TMemo::EndsInTakenCR() const { return endedInCR_ && document()->characterCount() == characterCountAfterAppend_; }

void TMemo::AppendText(const QString& Text) {
  if (Text.isEmpty()) return;
  // A CR LF split over two pieces is one line end: drop the LF whose CR already made one.
  const qsizetype from = Text.front() == u'\n' && EndsInTakenCR() ? 1 : 0;
  const QStringView piece = QStringView(Text).sliced(from);
  endedInCR_ = Text.back() == u'\r';
  if (!piece.isEmpty()) {
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // QTextCursor takes CR LF, CR and LF each as one block separator.
    end.insertText(piece.toString());
    vertical->setValue(top);
    horizontal->setValue(left);
  }
  characterCountAfterAppend_ = document()->characterCount();
}

void TMemo::SetLines(const QStringList& Lines) {
  setPlainText(Lines.join(u'\n'));
  endedInCR_ = false;
}

}  // namespace app
