#pragma once
#include <QColor>
#include <QMap>
#include <QTabBar>
#include <QTabWidget>

#include "ktwidgets_export.h"

class QPaintEvent;

namespace KT {
namespace Widgets {

// A tab bar that paints each tab itself: the style's tab shape, a coloured
// dot at the left and the text in white. The tab size hint is transposed,
// which suits a bar at the left or right side with horizontal text.
class KTWIDGETS_EXPORT QCustomTabBar : public QTabBar {
  Q_OBJECT
 public:
  explicit QCustomTabBar(QWidget* parent = nullptr);

  // The colours are keyed by position: inserting, moving or removing tabs
  // leaves them where they are.
  void setTabColor(int index, const QColor& color);
  // The stored colour, or an invalid colour when none is stored (the dot is
  // then painted green).
  QColor getCircleColor(int index) const;

 protected:
  QSize tabSizeHint(int index) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QMap<int, QColor> tabColors_;
};

// A tab widget with a QCustomTabBar installed.
class KTWIDGETS_EXPORT QCustomTabWidget : public QTabWidget {
  Q_OBJECT
 public:
  explicit QCustomTabWidget(QWidget* parent = nullptr);

  QCustomTabBar* getCustomTabBar() const;

 private:
  QCustomTabBar* customTabBar_;
};

}  // namespace Widgets
}  // namespace KT
