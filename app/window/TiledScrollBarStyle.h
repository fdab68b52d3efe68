#pragma once
// The style of the answer panes' scroll bars: the application's style, drawn tile by tile.
//
// Qt's raster engine hands every fill or line batch of 96 spans or more to its GUI thread pool
// and waits for the pool: a scroll bar as tall as a pane costs a dozen such hand-offs per paint,
// a hundred futex calls and two thread wake-ups each, which on two cores also takes a CPU from
// the port's event thread. Every pane repaints its scroll bar with each new line, so this was
// most of the cost of showing received text. Here each tile (32 pixels a side) starts as a copy
// of what lies under it, the same style draws the whole control onto it with the same options
// (the copy's bounds keep every batch small), and the tile goes back in place: the same pixels,
// but for a few anti-aliased pixels at the slider's corners, which may differ by a few levels.
// Painters that do not draw into a plain picture (a printer, a scaled painter) get the style's
// own drawing.

#include <QProxyStyle>

namespace app {

class TTiledScrollBarStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Draws through a fresh instance of the application's style.
  TTiledScrollBarStyle();

  void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
                          const QWidget* Widget = nullptr) const override;
};

// The one instance, made on first use and owned by the application object.
QStyle* TiledScrollBarStyle();

}  // namespace app
