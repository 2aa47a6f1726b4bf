#pragma once
#include <QObject>

#include "ktwidgets_export.h"

class QWidget;

namespace KT {
namespace Widgets {

class FramelessHelperPrivate;

// Gives frameless top-level widgets (Qt::FramelessWindowHint) back what the
// window manager would do: a left-button drag in the title zone moves the
// widget, a drag on a border resizes it, and hovering a border shows the
// matching resize cursor. Optionally a rubber band stands in for the widget
// during the drag and the widget takes the band's geometry on release.
//
// The border width and the title height are shared by every helper of the
// process. A press is in the title zone when its y (widget coordinates) is
// below the title height + 10.
class KTWIDGETS_EXPORT FramelessHelper : public QObject {
  Q_OBJECT
 public:
  explicit FramelessHelper(QObject* parent = nullptr);
  // Restores every tracked widget as removeFrom does.
  ~FramelessHelper() override;

  // Starts watching the widget; a widget already watched keeps its record
  // (and the flags saved when it was first activated).
  void activateOn(QWidget* topLevelWidget);
  // Stops watching the widget and restores its window flags and its mouse
  // tracking and hover attributes; an unwatched widget is ignored.
  void removeFrom(QWidget* topLevelWidget);

  void setWidgetMovable(bool movable);
  bool widgetMovable() const;
  void setWidgetResizable(bool resizable);
  bool widgetResizable() const;
  // The rubber bands exist while either of the two flags is on.
  void setRubberBandOnMove(bool movable);
  bool rubberBandOnMove() const;
  void setRubberBandOnResize(bool resizable);
  bool rubberBandOnResisze() const;

  // Process-wide values in pixels (defaults 5 and 30); 0 is ignored.
  void setBorderWidth(unsigned int width);
  unsigned int borderWidth() const;
  void setTitleHeight(unsigned int height);
  unsigned int titleHeight() const;

  // Handles the mouse of the watched widgets; never consumes an event.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FramelessHelperPrivate* d;
};

}  // namespace Widgets
}  // namespace KT
