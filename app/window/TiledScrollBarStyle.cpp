#include "app/window/TiledScrollBarStyle.h"

#include <QApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>

#include <cmath>

namespace app {

namespace {

// A tile's side in pixels: small enough that no fill or line batch drawn in it and its margin
// reaches the raster engine's smallest split (96 spans).
constexpr int kTilePixels = 32;
constexpr int kMargin = 2;

// The picture the painter draws into, when it draws into one (a widget's backing store or a
// grab's pixmap) and maps logical to device coordinates by a whole-pixel shift; else null.
QImage* PlainTarget(QPainter* Painter) {
  QPaintEngine* engine = Painter->paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  auto* image = dynamic_cast<QImage*>(engine->paintDevice());
  const QTransform& toDevice = Painter->deviceTransform();
  if (image == nullptr || image->devicePixelRatio() != 1.0 || toDevice.type() > QTransform::TxTranslate ||
      toDevice.dx() != std::floor(toDevice.dx()) || toDevice.dy() != std::floor(toDevice.dy())) {
    return nullptr;
  }
  return image;
}

}  // namespace

TTiledScrollBarStyle::TTiledScrollBarStyle() : QProxyStyle(QApplication::style()->name()) {}

void TTiledScrollBarStyle::drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                                              QPainter* Painter, const QWidget* Widget) const {
  const QImage* target = Control == CC_ScrollBar ? PlainTarget(Painter) : nullptr;
  if (target == nullptr) return QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
  const QPoint shift(static_cast<int>(Painter->deviceTransform().dx()),
                     static_cast<int>(Painter->deviceTransform().dy()));
  const QRect area = Option->rect;
  // Each tile starts as a copy of what lies under it, the style draws the whole control onto
  // it (the copy's bounds keep every batch small), and the result replaces the tile: the same
  // drawing onto the same pixels, so the same result. The painter's clip still applies.
  Painter->save();
  Painter->setCompositionMode(QPainter::CompositionMode_Source);
  for (int top = area.top(); top <= area.bottom(); top += kTilePixels) {
    for (int left = area.left(); left <= area.right(); left += kTilePixels) {
      const QRect tile = QRect(left, top, kTilePixels, kTilePixels) & area;
      // A margin around the tile, so that no edge of the copy cuts anti-aliasing inside it.
      const QRect copied = tile.adjusted(-kMargin, -kMargin, kMargin, kMargin).translated(shift) & target->rect();
      if (copied.isEmpty()) continue;
      QImage image = target->copy(copied);
      {
        QPainter tilePainter(&image);
        // What the widget's painter starts with, which the style may draw with unset.
        tilePainter.setPen(Painter->pen());
        tilePainter.setBrush(Painter->brush());
        tilePainter.setFont(Painter->font());
        tilePainter.setBackground(Painter->background());
        tilePainter.setRenderHints(Painter->renderHints());
        tilePainter.setLayoutDirection(Painter->layoutDirection());
        tilePainter.translate(shift - copied.topLeft());
        QProxyStyle::drawComplexControl(Control, Option, &tilePainter, Widget);
      }
      const QRect inner = tile.translated(shift) & copied;
      Painter->drawImage(inner.topLeft() - shift, image, inner.translated(-copied.topLeft()));
    }
  }
  Painter->restore();
}

QStyle* TiledScrollBarStyle() {
  static QPointer<TTiledScrollBarStyle> style;
  if (style.isNull()) {
    style = new TTiledScrollBarStyle;
    style->setParent(QCoreApplication::instance());
  }
  return style;
}

}  // namespace app
