/*
 * Builds the three colour schemes and the fixed disabled look, and paints each button from the
 * look its current state selects. On every paint the state picks one TXiLook; the face is filled
 * with a vertical gradient one pixel in from the edge, the bevel lines and border are drawn over
 * it, then the focus rectangle and the caption. Enter and leave events only request a repaint, so
 * hover, pressing, enabling and SetColors all show on the next paint.
 */
#include "app/window/XiButton.h"

#include <QLinearGradient>
#include <QPainter>

namespace app {

namespace {

// The constants are written as 0xRRGGBB; fromRgb ignores the alpha byte, so each colour is opaque
// although the top byte is zero.
QColor Rgb(unsigned rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// Arguments come in the order of TXiLook's fields, so each table row reads face, gradient, dark,
// light, border.
TXiLook Look(unsigned face, unsigned grad, unsigned dark, unsigned light, unsigned border) {
  return {Rgb(face), Rgb(grad), Rgb(dark), Rgb(light), Rgb(border)};
}

}  // namespace

// Each scheme lists its Normal, Over and Down looks, then the focus colour; csNeoRose, and any
// value outside the enum, falls through to the rose colours after the switch.
TXiColors XiSchemeColors(TXiColorScheme Scheme) {
  switch (Scheme) {
    case csNeoDesert:
      return {Look(0xFFECC6, 0xFFBE37, 0xE89C00, 0xFFE7B9, 0x805600),
              Look(0xFFE7B3, 0xF0A300, 0xD28E00, 0xFFDA95, 0x805600),
              Look(0xFFBA2B, 0xFFD277, 0xFFD98A, 0xB77700, 0xA67000), Rgb(0xFF8040)};
    case csNeoSky:
      return {Look(0xDDEEFF, 0x6CB6FF, 0x51A8FF, 0xD9ECFF, 0x0059B3),
              Look(0xD7EBFF, 0x46A3FF, 0x3E9EFF, 0xCAE4FF, 0x0059B3),
              Look(0x66B3FF, 0x9DCEFF, 0xA8D3FF, 0x3E9EFF, 0x0059B3), Rgb(0x53A9FF)};
    case csNeoRose: break;
  }
  return {Look(0xFFE8E8, 0xFF9595, 0xFF8282, 0xFFDDDD, 0x9D0000),
          Look(0xFFDFDF, 0xFF7777, 0xFF6A6A, 0xFFD7D7, 0x9D0000),
          Look(0xFFA6A6, 0xFFB9B9, 0xFFCECE, 0xFF5E5E, 0x9D0000), Rgb(0xFF5E5E)};
}

// Built once on the first call; the reference stays valid for the rest of the program.
const TXiLook& XiDisabledLook() {
  static const TXiLook look = Look(0xEEEEEE, 0xFFFFFF, 0xD2D2D2, 0xFFFFFF, 0x808080);
  return look;
}

TXiButton::TXiButton(const QString& Caption, TXiColorScheme Scheme, QWidget* Parent)
    : QAbstractButton(Parent), colors_(XiSchemeColors(Scheme)) {
  setText(Caption);
  // StrongFocus takes the focus both by Tab and by a click.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void TXiButton::SetColors(const TXiColors& Colors) {
  colors_ = Colors;
  update();
}

// Disabled is checked first, so a disabled button never shows its hover or pressed look.
TXiButton::TXiState TXiButton::State() const {
  if (!isEnabled()) return xsDisabled;
  if (isDown()) return xsDown;
  return underMouse() ? xsOver : xsNormal;
}

void TXiButton::enterEvent(QEnterEvent* Event) {
  QAbstractButton::enterEvent(Event);
  update();
}

void TXiButton::leaveEvent(QEvent* Event) {
  QAbstractButton::leaveEvent(Event);
  update();
}

void TXiButton::paintEvent(QPaintEvent*) {
  const TXiState state = State();
  const TXiLook& look = state == xsDisabled ? XiDisabledLook()
                        : state == xsDown   ? colors_.Down
                        : state == xsOver   ? colors_.Over
                                            : colors_.Normal;
  QPainter painter(this);
  const QRect outer = rect();
  // The gradient and bevel live in the inner rectangle; the outermost ring of pixels is left for
  // the border.
  const QRect inner = outer.adjusted(1, 1, -1, -1);

  QLinearGradient gradient(inner.topLeft(), inner.bottomLeft());
  gradient.setColorAt(0, look.Face);
  gradient.setColorAt(1, look.Grad);
  painter.fillRect(inner, gradient);

  painter.setPen(look.Light);
  painter.drawLine(inner.topLeft(), inner.topRight());
  painter.drawLine(inner.topLeft(), inner.bottomLeft());
  painter.setPen(look.Dark);
  painter.drawLine(inner.bottomLeft(), inner.bottomRight());
  painter.drawLine(inner.topRight(), inner.bottomRight());
  painter.setPen(look.Border);
  // A one-pixel pen's rectangle covers width + 1 pixels, hence the -1; an 87 by 28 button gets its
  // border from (0,0) to (86,27).
  painter.drawRect(outer.adjusted(0, 0, -1, -1));

  if (hasFocus() && state != xsDisabled) {
    QPen focus(colors_.FocusRect);
    focus.setStyle(Qt::DotLine);
    painter.setPen(focus);
    // The same pen rule makes this inset 3 pixels from every edge, inside the bevel.
    painter.drawRect(outer.adjusted(3, 3, -4, -4));
  }

  painter.setPen(state == xsDisabled ? kXiDisabledText : QColor(Qt::black));
  painter.setFont(font());
  // The pressed caption moves one pixel right and down, so the button looks pushed in.
  const QRect textArea = state == xsDown ? outer.translated(1, 1) : outer;
  painter.drawText(textArea, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace app
