/*
 * Lets the user move and resize top-level widgets that have no native frame. The helper filters
 * the events of each widget it was activated on and passes them to that widget's record, which
 * keeps the press state. A left press fixes the border zones, the title test and the drag offset;
 * later moves resize or move by them, and the release ends the drag. With a rubber band the drag
 * changes the band alone, and the widget takes its geometry on release. Border width and title
 * height are shared by all helpers, while the movable, resizable and band switches belong to one
 * helper.
 */
#include "ktwidgets/FramelessHelper.h"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <atomic>

#include "FramelessHelperPrivate.h"
#include "ktwidgets/FramelessDialog.h"

namespace KT {
namespace Widgets {

namespace {

// Shared by every helper of the process: the frameless dialogs set the title
// height to their title bar's height once they are built.
std::atomic<unsigned int> gBorderWidth{5};
std::atomic<unsigned int> gTitleHeight{30};

}  // namespace

// Works in global coordinates. With x = 100, w = 200 and border = 5 the left zone is 100 to 105
// and the right zone 295 to 300. A corner also sets its two sides, so callers must test corners
// before sides. A frame no wider than twice the border can report left and right at once; the
// callers then let the left side win by testing it first.
FramelessZones FramelessZones::hitTest(const QRect& frame, const QPoint& global, int border) {
  const int x = frame.x();
  const int y = frame.y();
  const int w = frame.width();
  const int h = frame.height();
  const int px = global.x();
  const int py = global.y();
  FramelessZones z;
  z.left = px >= x && px <= x + border;
  z.right = px >= x + w - border && px <= x + w;
  z.top = py >= y && py <= y + border;
  z.bottom = py >= y + h - border && py <= y + h;
  z.topLeft = z.top && z.left;
  z.bottomLeft = z.bottom && z.left;
  z.topRight = z.top && z.right;
  z.bottomRight = z.bottom && z.right;
  z.onEdges = z.left || z.right || z.top || z.bottom;
  return z;
}

// The window flags are saved here so that the helper can restore them when it lets go of the
// widget. The owner's band flags must already be valid, as the band is made at once if either is
// on.
FramelessWidgetData::FramelessWidgetData(FramelessHelperPrivate* owner, QWidget* widget)
    : owner_(owner), widget_(widget), savedFlags_(widget->windowFlags()) {
  // Hover events drive the cursor while no button is pressed.
  widget->setMouseTracking(true);
  widget->setAttribute(Qt::WA_Hover, true);
  updateRubberBandStatus();
}

// The band has no parent widget, so this record must delete it.
FramelessWidgetData::~FramelessWidgetData() { delete rubberBand_; }

// One band serves both moving and resizing, so it stays while either flag is on. Repeated calls
// neither make a second band nor delete twice.
void FramelessWidgetData::updateRubberBandStatus() {
  if (owner_->rubberBandOnMove || owner_->rubberBandOnResize) {
    if (!rubberBand_)
      rubberBand_ = new QRubberBand(QRubberBand::Rectangle);
  } else {
    delete rubberBand_;
    rubberBand_ = nullptr;
  }
}

// The widget pointer is guarded and turns null when the widget dies; events are then dropped.
// Event types without a case have no effect here.
void FramelessWidgetData::handleWidgetEvent(QEvent* event) {
  if (!widget_)
    return;
  switch (event->type()) {
    case QEvent::MouseButtonPress: handleMousePress(static_cast<QMouseEvent*>(event)); break;
    case QEvent::MouseButtonRelease: handleMouseRelease(static_cast<QMouseEvent*>(event)); break;
    case QEvent::MouseMove: handleMouseMove(static_cast<QMouseEvent*>(event)); break;
    case QEvent::Leave: handleLeave(); break;
    // A hover position is relative to the widget, but the hit test needs global coordinates.
    case QEvent::HoverMove: handleHoverMove(widget_->mapToGlobal(static_cast<QHoverEvent*>(event)->pos())); break;
    default: break;
  }
}

// Fixes what the whole drag will do: the zones are not tested again until the next press, so a
// fast pointer that leaves the border keeps resizing the same edge.
void FramelessWidgetData::handleMousePress(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  leftButtonPressed_ = true;
  // With the default height of 30 and the offset of 10, local rows 0 to 39 count as title.
  leftButtonTitlePressed_ = event->pos().y() < titleOffset_ + static_cast<int>(gTitleHeight.load());
  const QRect frame = widget_->frameGeometry();
  pressZones_ = FramelessZones::hitTest(frame, event->globalPos(), static_cast<int>(gBorderWidth.load()));
  // Keeps the grip point. A press at (130, 120) on a frame at (100, 100) stores (30, 20); a move
  // to (200, 150) then puts the frame at (170, 130).
  dragOffset_ = event->globalPos() - frame.topLeft();
  if (pressZones_.onEdges) {
    if (owner_->rubberBandOnResize && rubberBand_) {
      rubberBand_->setGeometry(frame);
      rubberBand_->show();
    }
  } else if (owner_->rubberBandOnMove && leftButtonTitlePressed_ && rubberBand_) {
    // The band covers the whole frame: the widget takes the band's geometry
    // on release, so a smaller band would shrink the window on every drag.
    rubberBand_->setGeometry(frame);
    rubberBand_->show();
  }
}

void FramelessWidgetData::handleMouseRelease(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  leftButtonPressed_ = false;
  leftButtonTitlePressed_ = false;
  pressZones_ = FramelessZones();
  // A visible band means that a band drag is under way. A press that showed no band leaves the
  // widget's geometry alone.
  if (rubberBand_ && rubberBand_->isVisible()) {
    rubberBand_->hide();
    widget_->setGeometry(rubberBand_->geometry());
  }
}

void FramelessWidgetData::handleMouseMove(QMouseEvent* event) {
  if (leftButtonPressed_) {
    // Resizing comes before moving, because the top border also lies within the title rows. With
    // resizing switched off, a press there moves the window instead.
    if (owner_->widgetResizable && pressZones_.onEdges)
      resizeWidget(event->globalPos());
    else if (owner_->widgetMovable && leftButtonTitlePressed_)
      moveWidget(event->globalPos());
  } else if (owner_->widgetResizable) {
    updateCursorShape(event->globalPos());
  }
}

void FramelessWidgetData::handleLeave() {
  // During a drag the pointer may leave the widget, and the resize cursor has to stay until the
  // button is released.
  if (!leftButtonPressed_) {
    widget_->unsetCursor();
    cursorShapeChanged_ = false;
  }
}

void FramelessWidgetData::handleHoverMove(const QPoint& global) {
  if (owner_->widgetResizable)
    updateCursorShape(global);
}

void FramelessWidgetData::updateCursorShape(const QPoint& global) {
  // A maximized or full-screen window gets no resize cursor, and one set earlier is taken back.
  if (widget_->isFullScreen() || widget_->isMaximized()) {
    if (cursorShapeChanged_) {
      widget_->unsetCursor();
      cursorShapeChanged_ = false;
    }
    return;
  }
  hoverZones_ = FramelessZones::hitTest(widget_->frameGeometry(), global, static_cast<int>(gBorderWidth.load()));
  const FramelessZones& z = hoverZones_;
  // Corners are tested first, since a corner also has its side flags set and would otherwise get a
  // plain horizontal or vertical cursor.
  if (z.topLeft || z.bottomRight) {
    widget_->setCursor(Qt::SizeFDiagCursor);
    cursorShapeChanged_ = true;
  } else if (z.topRight || z.bottomLeft) {
    widget_->setCursor(Qt::SizeBDiagCursor);
    cursorShapeChanged_ = true;
  } else if (z.left || z.right) {
    widget_->setCursor(Qt::SizeHorCursor);
    cursorShapeChanged_ = true;
  } else if (z.top || z.bottom) {
    widget_->setCursor(Qt::SizeVerCursor);
    cursorShapeChanged_ = true;
  } else if (cursorShapeChanged_) {
    // The flag tells that the cursor was set here, so a cursor the widget chose itself is not
    // removed.
    widget_->unsetCursor();
    cursorShapeChanged_ = false;
  }
}

// Starts from the current geometry on each move and puts the dragged edges at the pointer; the
// other edges keep their coordinates.
void FramelessWidgetData::resizeWidget(const QPoint& global) {
  const bool onBand = owner_->rubberBandOnResize && rubberBand_;
  // The band is a frameless tool-tip window: its geometry is its frame, and
  // the widget takes that geometry on release.
  const QRect origin = onBand ? rubberBand_->geometry() : widget_->frameGeometry();
  int left = origin.left();
  int top = origin.top();
  int right = origin.right();
  int bottom = origin.bottom();
  const int minWidth = widget_->minimumWidth();
  const int minHeight = widget_->minimumHeight();
  const FramelessZones& z = pressZones_;
  if (z.topLeft) {
    left = global.x();
    top = global.y();
  } else if (z.bottomLeft) {
    left = global.x();
    bottom = global.y();
  } else if (z.topRight) {
    top = global.y();
    right = global.x();
  } else if (z.bottomRight) {
    bottom = global.y();
    right = global.x();
  } else if (z.left) {
    left = global.x();
  } else if (z.right) {
    right = global.x();
  } else if (z.top) {
    top = global.y();
  } else if (z.bottom) {
    bottom = global.y();
  }
  QRect rect(QPoint(left, top), QPoint(right, bottom));
  // Dragging an edge past the opposite one gives an invalid rectangle, and that move is ignored.
  if (!rect.isValid())
    return;
  // Below the minimum size the edge being dragged goes back, so the opposite
  // edge never moves.
  if (rect.width() < minWidth) {
    // An unchanged left means that the right edge is being dragged. From 100 to 299 with a minimum
    // width of 150, dragging right to 200 gives 101 pixels, so right returns to 299. The resize
    // thus stops at the last size that fitted, which may be above the minimum.
    if (left == origin.left())
      rect.setRight(origin.right());
    else
      rect.setLeft(origin.left());
  }
  if (rect.height() < minHeight) {
    if (top == origin.top())
      rect.setBottom(origin.bottom());
    else
      rect.setTop(origin.top());
  }
  if (onBand)
    rubberBand_->setGeometry(rect);
  else
    widget_->setGeometry(rect);
}

void FramelessWidgetData::moveWidget(const QPoint& global) {
  const QPoint target = global - dragOffset_;
  if (owner_->rubberBandOnMove && rubberBand_) {
    // Only the band follows the pointer; handleMouseRelease moves the widget.
    rubberBand_->move(target);
    return;
  }
  widget_->move(target);
  // The frameless dialog follows its own moves.
  if (auto* dialog = qobject_cast<FramelessDialog*>(widget_.data()))
    dialog->updateMoveEvent();
}

FramelessHelper::FramelessHelper(QObject* parent) : QObject(parent), d(new FramelessHelperPrivate) {}

// Gives each surviving widget its former flags back and frees the records. Records whose widget is
// already gone are just deleted.
FramelessHelper::~FramelessHelper() {
  for (FramelessWidgetData* data : qAsConst(d->widgets)) {
    if (QWidget* widget = data->widget()) {
      widget->setMouseTracking(false);
      // Unchanged flags are not set again: that would recreate the window,
      // and the helper may die inside its widget's destruction.
      if (widget->windowFlags() != data->savedWindowFlags())
        widget->setWindowFlags(data->savedWindowFlags());
      widget->setAttribute(Qt::WA_Hover, false);
    }
    delete data;
  }
  d->widgets.clear();
  delete d;
}

// Null and already watched widgets are ignored, so a widget has one record and one destroyed
// connection per helper.
void FramelessHelper::activateOn(QWidget* topLevelWidget) {
  if (!topLevelWidget || d->widgets.contains(topLevelWidget))
    return;
  auto* data = new FramelessWidgetData(d, topLevelWidget);
  d->widgets.insert(topLevelWidget, data);
  topLevelWidget->installEventFilter(this);
  // A widget destroyed while watched leaves no record behind.
  connect(topLevelWidget, &QObject::destroyed, this, [this, topLevelWidget] {
    // The pointer serves only as a hash key here, because the widget is already being destroyed.
    delete d->widgets.take(topLevelWidget);
  });
}

void FramelessHelper::removeFrom(QWidget* topLevelWidget) {
  FramelessWidgetData* data = d->widgets.take(topLevelWidget);
  if (!data)
    return;
  // Filter and connection are both undone, so that a later activateOn starts afresh and does not
  // stack a second destroyed handler.
  topLevelWidget->removeEventFilter(this);
  disconnect(topLevelWidget, &QObject::destroyed, this, nullptr);
  topLevelWidget->setMouseTracking(false);
  // Setting window flags hides a visible window in Qt, which is one more reason to skip it when
  // nothing changed.
  if (topLevelWidget->windowFlags() != data->savedWindowFlags())
    topLevelWidget->setWindowFlags(data->savedWindowFlags());
  topLevelWidget->setAttribute(Qt::WA_Hover, false);
  delete data;
}

void FramelessHelper::setWidgetMovable(bool movable) { d->widgetMovable = movable; }

bool FramelessHelper::widgetMovable() const { return d->widgetMovable; }

void FramelessHelper::setWidgetResizable(bool resizable) { d->widgetResizable = resizable; }

bool FramelessHelper::widgetResizable() const { return d->widgetResizable; }

void FramelessHelper::setRubberBandOnMove(bool movable) {
  d->rubberBandOnMove = movable;
  // Watched widgets get or lose their band at once, not just those activated later.
  for (FramelessWidgetData* data : qAsConst(d->widgets))
    data->updateRubberBandStatus();
}

bool FramelessHelper::rubberBandOnMove() const { return d->rubberBandOnMove; }

void FramelessHelper::setRubberBandOnResize(bool resizable) {
  d->rubberBandOnResize = resizable;
  for (FramelessWidgetData* data : qAsConst(d->widgets))
    data->updateRubberBandStatus();
}

bool FramelessHelper::rubberBandOnResisze() const { return d->rubberBandOnResize; }

// Changes the width for all helpers of the process. Zero is ignored and the old value stays.
void FramelessHelper::setBorderWidth(unsigned int width) {
  if (width > 0)
    gBorderWidth.store(width);
}

unsigned int FramelessHelper::borderWidth() const { return gBorderWidth.load(); }

void FramelessHelper::setTitleHeight(unsigned int height) {
  if (height > 0)
    gTitleHeight.store(height);
}

unsigned int FramelessHelper::titleHeight() const { return gTitleHeight.load(); }

// Observes without consuming: the base filter returns false, so the widget still receives the
// event. While a watched widget is being destroyed the cast can give null, which finds no record.
bool FramelessHelper::eventFilter(QObject* watched, QEvent* event) {
  if (FramelessWidgetData* data = d->widgets.value(qobject_cast<QWidget*>(watched)))
    data->handleWidgetEvent(event);
  return QObject::eventFilter(watched, event);
}

}  // namespace Widgets
}  // namespace KT
