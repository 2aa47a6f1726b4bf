/*
 * Draws a two-state picture over one header column and flips it when that column is pressed. The
 * state lives in checked_: mousePressEvent changes and announces it, and paintSection reads it to
 * choose the theme picture.
 */
#include "ktwidgets/CheckBoxHeaderView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "ktwidgets/OrvikStyleManager.h"

namespace KT {
namespace Widgets {

CheckBoxHeaderView::CheckBoxHeaderView(int checkColumn, QPoint imageTopLeft, QSize imageSize, Qt::Orientation orientation,
                                       QWidget* parent)
    : QHeaderView(orientation, parent), checkColumn_(checkColumn), imageTopLeft_(imageTopLeft), imageSize_(imageSize) {}

// Neither repaints nor emits; the new state shows at the section's next paint.
void CheckBoxHeaderView::setCheckState(bool checked) { checked_ = checked; }

void CheckBoxHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  // The base class may leave pen, font or clipping changed, so the picture is drawn with the
  // painter's original state.
  painter->restore();
  if (logicalIndex != checkColumn_) return;
  const QString name = checked_ ? QStringLiteral("qssimage/selected.png") : QStringLiteral("qssimage/unselected.png");
  const QPixmap picture(OrvikStyleManager::instance()->currentThemePath() + name);
  // The rectangle is in the painter's coordinates and does not depend on rect.
  painter->drawPixmap(QRect(imageTopLeft_, imageSize_), picture);
}

void CheckBoxHeaderView::mousePressEvent(QMouseEvent* event) {
  const int section = visualIndexAt(event->pos().x());
  if (section == checkColumn_) {
    checked_ = !checked_;
    updateSection(checkColumn_);
    emit signalCheckStateChanged(checked_);
  }
  emit sectionClicked(section);
  QHeaderView::mousePressEvent(event);
}

}  // namespace Widgets
}  // namespace KT
