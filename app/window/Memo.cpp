#include "app/window/Memo.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "app/window/TiledScrollBarStyle.h"

namespace app {

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(true);
  // Repainted with every new line: drawn without Qt's paint thread pool (TiledScrollBarStyle.h).
  verticalScrollBar()->setStyle(TiledScrollBarStyle());
  horizontalScrollBar()->setStyle(TiledScrollBarStyle());
}

bool TMemo::EndsInTakenCR() const {
  return endedInCR_ && document()->characterCount() == characterCountAfterAppend_;
}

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
