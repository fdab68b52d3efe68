#pragma once
// The label that renders a small HTML subset (bold, line breaks; Qt's rich text does the
// rendering): on a plain white background, with an 8-pixel inner margin, the text wrapped to
// the label's width, and the label's height fitted to its text.

#include <QLabel>

namespace app {

class THTMLabel : public QLabel {
  Q_OBJECT

 public:
  explicit THTMLabel(QWidget* Parent);

  // Shows Html wrapped to the present width and fits the height to it.
  void SetHTMLText(const QString& Html);
  // The height the text needs at the present width, margins included.
  int FittedHeight() const;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
};

}  // namespace app
