/*
 * Sets up a white, word-wrapped rich-text label and keeps its height at heightForWidth of its
 * width, both after new text and after each width change.
 */
#include "app/window/HTMLabel.h"

#include <QPalette>
#include <QResizeEvent>

namespace app {

namespace {
constexpr int kBorderWidth = 8;
}

THTMLabel::THTMLabel(QWidget* Parent) : QLabel(Parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setMargin(kBorderWidth);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
}

void THTMLabel::SetHTMLText(const QString& Html) {
  setText(Html);
  resize(width(), FittedHeight());
}

int THTMLabel::FittedHeight() const { return heightForWidth(width()); }

void THTMLabel::resizeEvent(QResizeEvent* Event) {
  QLabel::resizeEvent(Event);
  // Only a width change refits the height. The refit keeps the width, so its own resize event does
  // not refit again.
  if (Event->size().width() != Event->oldSize().width()) resize(width(), FittedHeight());
}

}  // namespace app
