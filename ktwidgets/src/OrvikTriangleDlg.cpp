/*
 * Paints a frameless dialog as a filled box with a triangular pointer on one of its four sides,
 * and a thin border around both. The setters only store colours and geometry; paintEvent() builds
 * the shapes from them and the current size. For each direction it prepares a box, a pointer and
 * an outline that belong together, so a change to one needs the other two to follow.
 */
#include "ktwidgets/OrvikTriangleDlg.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

OrvikTriangleDlg::OrvikTriangleDlg(QWidget* parent)
    : QDialog(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  // Leaves the areas beside the pointer see-through; on Windows this works only together with the
  // frameless flag above.
  setAttribute(Qt::WA_TranslucentBackground);
}

void OrvikTriangleDlg::setDefaultBackgroundColor(QColor color) { backgroundColor_ = color; }

void OrvikTriangleDlg::setDefaultBorderColor(QColor color) { borderColor_ = color; }

// The offset runs along the side to where the pointer begins, height is how far it sticks out, and
// width is the length of its base.
void OrvikTriangleDlg::setTriabgleData(TriangleDirection direction, int offset, int height, int width) {
  direction_ = direction;
  offset_ = offset;
  height_ = height;
  width_ = width;
}

void OrvikTriangleDlg::paintEvent(QPaintEvent*) {
  const int W = width();
  const int H = height();
  const int s = offset_;
  const int h = height_;
  const int w = width_;
  QRect box;
  QPolygon pointer;
  QPolygon outline;
  switch (direction_) {
    case TriangleLeft:
      box = QRect(h, 0, W - 2, H);
      pointer << QPoint(h, s) << QPoint(0, s + w / 2) << QPoint(h, s + w);
      outline << QPoint(h, 0) << QPoint(h, s) << QPoint(0, s + w / 2) << QPoint(h, s + w) << QPoint(h, H)
              << QPoint(W, H) << QPoint(W, 0);
      break;
    case TriangleRight:
      box = QRect(0, 0, W - h, H);
      pointer << QPoint(W - h, s) << QPoint(W, s + w / 2) << QPoint(W - h, s + w);
      outline << QPoint(0, 0) << QPoint(W - h, 0) << QPoint(W - h, s) << QPoint(W, s + w / 2) << QPoint(W - h, s + w)
              << QPoint(W - h, H) << QPoint(0, H) << QPoint(0, 0);
      break;
    // With offset 20, height 8 and width 10 the pointer is (20, 8), (25, 0), (30, 8).
    case TriangleTop:
      box = QRect(1, h, W - 2, H - 2);
      pointer << QPoint(s, h) << QPoint(s + w / 2, 0) << QPoint(s + w, h);
      outline << QPoint(0, h) << QPoint(s, h) << QPoint(s + w / 2, 0) << QPoint(s + w, h) << QPoint(W, h)
              << QPoint(W, H) << QPoint(0, H) << QPoint(0, h);
      break;
    case TriangleBottom:
      box = QRect(1, 0, W - 2, H - h);
      pointer << QPoint(s, H - h) << QPoint(s + w / 2, H) << QPoint(s + w, H - h);
      outline << QPoint(0, 0) << QPoint(0, H - h) << QPoint(s, H - h) << QPoint(s + w / 2, H) << QPoint(s + w, H - h)
              << QPoint(W, H - h) << QPoint(W, 0) << QPoint(0, 0);
      break;
    // An unknown direction paints nothing.
    default:
      return;
  }
  // The outline is drawn as one closed line, so that every edge of box and
  // pointer gets its border (the left list does not repeat its start).
  if (outline.first() != outline.last())
    outline << outline.first();

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRect(box);
  path.addPolygon(pointer);
  path.closeSubpath();
  QColor fill = backgroundColor_;
  // The window itself is translucent, so a fill with transparency would let what lies behind show
  // through.
  fill.setAlpha(255);
  painter.fillPath(path, QBrush(fill, Qt::SolidPattern));

  painter.save();
  QColor border = borderColor_;
  border.setAlpha(255);
  painter.setPen(QPen(border, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(outline);
  painter.restore();
}
