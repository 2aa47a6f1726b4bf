/*
 * Lays items out left to right and starts a new row when the next one would not fit, so the height
 * depends on the width. One routine, doLayout(), serves both needs: heightForWidth() runs it
 * without moving anything, to measure, and setGeometry() runs it to place the items. Spacing comes
 * from the constructor, else from the parent, else from a widget style.
 */
#include "ktwidgets/FlowLayout.h"

#include <QApplication>
#include <QWidget>

namespace KT {
namespace Widgets {

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), hSpace_(hSpacing), vSpace_(vSpacing) {
  setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::FlowLayout(int margin, int hSpacing, int vSpacing)
    : hSpace_(hSpacing), vSpace_(vSpacing) {
  setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
  // takeAt() gives null once the list is empty, which ends the loop. The layout owns its items; a
  // widget behind an item belongs to its parent widget and survives.
  while (QLayoutItem* item = takeAt(0))
    delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { itemList_.append(item); }

int FlowLayout::horizontalSpacing() const {
  return hSpace_ >= 0 ? hSpace_ : smartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const {
  return vSpace_ >= 0 ? vSpace_ : smartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::count() const { return itemList_.size(); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < itemList_.size() ? itemList_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < itemList_.size() ? itemList_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

// The height 0 is only a placeholder: doLayout() uses the rectangle's position and width and
// returns the height it needed.
int FlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), true); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : itemList_)
    size = size.expandedTo(item->minimumSize());
  // The constructors set four equal margins; the sums also hold when a
  // caller sets unequal ones later.
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  getContentsMargins(&left, &top, &right, &bottom);
  const QRect effective = rect.adjusted(left, top, -right, -bottom);
  int x = effective.x();
  int y = effective.y();
  int lineHeight = 0;

  for (QLayoutItem* item : itemList_) {
    // Without a stored or parent spacing, the push-button spacing of the
    // item's widget's style; an item without a widget (a spacer or a nested
    // layout) takes the application style's.
    const QWidget* widget = item->widget();
    const QStyle* style = widget ? widget->style() : QApplication::style();
    int spaceX = horizontalSpacing();
    if (spaceX == -1)
      spaceX = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
    int spaceY = verticalSpacing();
    if (spaceY == -1)
      spaceY = style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);

    const QSize hint = item->sizeHint();
    // lineHeight is 0 at the start of a row, so an item wider than the row stays there instead of
    // wrapping again. With width 100, no margins, spacing 5 and three items of 40 x 20, the third
    // would start at 90 and reach 130, so it goes to x 0, y 25, and the result is 45.
    if (x + hint.width() > effective.right() && lineHeight > 0) {
      x = effective.x();
      y = y + lineHeight + spaceY;
      lineHeight = 0;
    }
    if (!testOnly)
      item->setGeometry(QRect(QPoint(x, y), hint));
    x = x + hint.width() + spaceX;
    lineHeight = qMax(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y() + bottom;
}

int FlowLayout::smartSpacing(QStyle::PixelMetric pm) const {
  QObject* parentObject = parent();
  // The value -1 makes doLayout() ask a style instead.
  if (!parentObject)
    return -1;
  if (parentObject->isWidgetType()) {
    auto* parentWidget = static_cast<QWidget*>(parentObject);
    return parentWidget->style()->pixelMetric(pm, nullptr, parentWidget);
  }
  return static_cast<QLayout*>(parentObject)->spacing();
}

}  // namespace Widgets
}  // namespace KT
