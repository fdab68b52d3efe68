#pragma once
// The integer spin box. Its text takes only plus, minus, the digits and the locale's decimal
// separator, typed or pasted (control characters in pasted text are dropped); its value is the
// integer that the text reads, and text that reads no integer counts as the minimum. When the
// box loses the focus, a value outside the range is set back to the nearer bound and text that
// reads no integer to the minimum, so the box always shows what its value is. The arrows (and
// the Up and Down keys) step by 1 within the range.

#include <QAbstractSpinBox>

namespace app {

class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  TSpinEdit(int MinValue, int MaxValue, QWidget* Parent);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  // The integer the text reads (beyond the int range: the nearer end of it); else MinValue.
  int Value() const;
  // Shows Value clamped to the range.
  void SetValue(int Value);

  // Whether the text may hold Ch.
  static bool IsValidChar(QChar Ch);

 protected:
  void focusOutEvent(QFocusEvent* Event) override;
  void stepBy(int Steps) override;
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& Input, int& Pos) const override;
  void fixup(QString& Input) const override;

 private:
  int Clamp(int Value) const;

  int min_;
  int max_;
};

}  // namespace app
