/*
 * Implements the integer spin box on QAbstractSpinBox without storing a value: each read parses
 * the line edit's text again through ReadInteger. validate only filters characters, and range
 * checks happen at focus-out, in stepping and in stepEnabled.
 */
#include "app/window/SpinEdit.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <optional>

namespace app {

namespace {

// The integer an optional sign and one or more digits read, saturated to the int range.
std::optional<int> ReadInteger(const QString& text) {
  qsizetype at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  // Empty text or a lone sign reads no integer.
  if (at == text.size()) return std::nullopt;
  long long magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return std::nullopt;
    // Capping at INT_MAX + 1 keeps magnitude from overflowing and still lets "-2147483648" read
    // INT_MIN. For example, "99999999999" stops at 2147483648 and clamps to INT_MAX.
    magnitude = std::min(magnitude * 10 + (text[at].unicode() - u'0'), static_cast<long long>(INT_MAX) + 1);
  }
  const long long value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

}  // namespace

TSpinEdit::TSpinEdit(int MinValue, int MaxValue, QWidget* Parent)
    : QAbstractSpinBox(Parent), min_(MinValue), max_(MaxValue) {
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  SetValue(MinValue);
}

bool TSpinEdit::IsValidChar(QChar Ch) {
  // The decimal separator may be typed, but ReadInteger rejects it. Text holding one therefore
  // reads as the minimum.
  return Ch == u'+' || Ch == u'-' || (Ch >= u'0' && Ch <= u'9') || QLocale().decimalPoint() == QString(Ch);
}

int TSpinEdit::Value() const { return ReadInteger(text()).value_or(min_); }

int TSpinEdit::Clamp(int Value) const { return std::clamp(Value, min_, max_); }

void TSpinEdit::SetValue(int Value) { lineEdit()->setText(QString::number(Clamp(Value))); }

void TSpinEdit::focusOutEvent(QFocusEvent* Event) {
  const std::optional<int> read = ReadInteger(text());
  // Only text that reads no integer, or an integer outside the range, is rewritten. For example,
  // 500 in 0..255 becomes 255, and "1.5" becomes the minimum.
  if (!read || Clamp(*read) != *read) SetValue(Value());
  QAbstractSpinBox::focusOutEvent(Event);
}

void TSpinEdit::stepBy(int Steps) { SetValue(Value() + Steps); }

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (isReadOnly() || !isEnabled()) return enabled;
  if (Value() < max_) enabled |= StepUpEnabled;
  if (Value() > min_) enabled |= StepDownEnabled;
  return enabled;
}

QValidator::State TSpinEdit::validate(QString& Input, int& Pos) const {
  QString kept;
  kept.reserve(Input.size());
  int keptBeforePos = 0;
  for (qsizetype i = 0; i < Input.size(); ++i) {
    if (Input[i].category() == QChar::Other_Control) continue;
    if (!IsValidChar(Input[i])) return QValidator::Invalid;
    kept.append(Input[i]);
    if (i < Pos) ++keptBeforePos;
  }
  // Control characters are dropped, and Pos moves back by the number of dropped characters that
  // stood before it.
  Input = kept;
  Pos = keptBeforePos;
  return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}

}  // namespace app
