#pragma once
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QEvent;
class QMouseEvent;
class QRubberBand;

namespace KT {
namespace Widgets {

class FramelessHelperPrivate;

// Which borders of a frame rectangle a global point lies on.
struct FramelessZones {
  bool onEdges = false;
  bool left = false;
  bool right = false;
  bool top = false;
  bool bottom = false;
  bool topLeft = false;
  bool bottomLeft = false;
  bool topRight = false;
  bool bottomRight = false;

  // Inclusive on both sides: x + width (one pixel right of the last column)
  // still counts as the right border, and so on.
  static FramelessZones hitTest(const QRect& frame, const QPoint& global, int border);
};

// The state the helper keeps for one watched widget.
class FramelessWidgetData {
 public:
  FramelessWidgetData(FramelessHelperPrivate* owner, QWidget* widget);
  ~FramelessWidgetData();

  QWidget* widget() const { return widget_; }
  Qt::WindowFlags savedWindowFlags() const { return savedFlags_; }
  // Creates the rubber band while either band flag is on, deletes it otherwise.
  void updateRubberBandStatus();
  void handleWidgetEvent(QEvent* event);

 private:
  void handleMousePress(QMouseEvent* event);
  void handleMouseRelease(QMouseEvent* event);
  void handleMouseMove(QMouseEvent* event);
  void handleLeave();
  void handleHoverMove(const QPoint& global);
  void updateCursorShape(const QPoint& global);
  void resizeWidget(const QPoint& global);
  void moveWidget(const QPoint& global);

  FramelessHelperPrivate* owner_;
  QRubberBand* rubberBand_ = nullptr;
  QPointer<QWidget> widget_;
  QPoint dragOffset_;
  FramelessZones pressZones_;
  FramelessZones hoverZones_;
  bool leftButtonPressed_ = false;
  bool cursorShapeChanged_ = false;
  bool leftButtonTitlePressed_ = false;
  Qt::WindowFlags savedFlags_;
  // Added to the title height when deciding whether a press is on the title.
  int titleOffset_ = 10;
};

class FramelessHelperPrivate {
 public:
  QHash<QWidget*, FramelessWidgetData*> widgets;
  bool widgetMovable = true;
  bool widgetResizable = true;
  bool rubberBandOnResize = false;
  bool rubberBandOnMove = false;
};

}  // namespace Widgets
}  // namespace KT
