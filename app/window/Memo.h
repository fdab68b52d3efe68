#pragma once
// A multi-line text box (plain text, word wrap, both scroll bars, Tab moves the focus) that can
// take received text at its end without moving the view.

#include <QPlainTextEdit>
#include <QStringList>

namespace app {

class TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* Parent);

  // Appends Text at the end of the whole text, unchanged but for line ends: CR LF, a lone CR
  // and a lone LF each start one new line, also when a CR LF arrives split over two calls.
  // The view does not move. The cost depends on Text only, not on what the box holds.
  void AppendText(const QString& Text);
  // Replaces the whole text by Lines, one per line.
  void SetLines(const QStringList& Lines);
  // The whole text, lines joined by LF.
  QString Text() const { return toPlainText(); }

 private:
  // The text ended in a CR that was taken as a line end, and nobody changed the text since.
  bool EndsInTakenCR() const;

  bool endedInCR_ = false;
  int characterCountAfterAppend_ = 0;
};

}  // namespace app
