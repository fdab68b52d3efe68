#pragma once
// The gradient push button: its face is a vertical gradient from the face colour to the
// gradient colour, inside a light edge (top and left), a dark edge (bottom and right) and a
// one-pixel border. It has a look of its own while the mouse is over it, while it is held down
// and while it is disabled, draws its text in black (grey when disabled), takes the keyboard
// focus when pressed with the mouse and shows the focus as a dotted rectangle.

#include <QAbstractButton>
#include <QColor>

namespace app {

// The colours of one look.
struct TXiLook {
  QColor Face;
  QColor Grad;
  QColor Dark;
  QColor Light;
  QColor Border;
};

// The normal, hover and pressed looks of a scheme and its focus rectangle.
struct TXiColors {
  TXiLook Normal;
  TXiLook Over;
  TXiLook Down;
  QColor FocusRect;
};

enum TXiColorScheme { csNeoDesert, csNeoSky, csNeoRose };

TXiColors XiSchemeColors(TXiColorScheme Scheme);
// The disabled look, the same whatever the scheme.
const TXiLook& XiDisabledLook();
inline const QColor kXiDisabledText{0x80, 0x80, 0x80};

class TXiButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum TXiState { xsNormal, xsOver, xsDown, xsDisabled };

  TXiButton(const QString& Caption, TXiColorScheme Scheme, QWidget* Parent);

  const TXiColors& Colors() const { return colors_; }
  void SetColors(const TXiColors& Colors);
  // The look painted now: disabled wins, then held down, then the mouse over it.
  TXiState State() const;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void enterEvent(QEnterEvent* Event) override;
  void leaveEvent(QEvent* Event) override;

 private:
  TXiColors colors_;
};

}  // namespace app
