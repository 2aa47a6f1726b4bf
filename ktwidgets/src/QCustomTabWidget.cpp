/*
 * Shows tabs with a coloured dot and horizontal text on a dark bar. The tab widget installs the
 * custom bar, which keeps colours by tab index and paints the tabs itself.
 */
#include "ktwidgets/QCustomTabWidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>

namespace KT {
namespace Widgets {

namespace {
const QColor kBarColour(0x36, 0x36, 0x36);
const QColor kDefaultDot(0, 255, 0);
}  // namespace

QCustomTabBar::QCustomTabBar(QWidget* parent)
    : QTabBar(parent) {}

void QCustomTabBar::setTabColor(int index, const QColor& color) {
  // Keyed by position, not by tab: when tabs are moved or removed, the colour stays with the
  // index.
  tabColors_.insert(index, color);
  update();
}

// Gives an invalid colour for an index without one, although paintEvent() draws the default dot
// there.
QColor QCustomTabBar::getCircleColor(int index) const { return tabColors_.value(index, QColor()); }

// Tabs at the side get a tall, narrow base hint; swapping its sides makes room for horizontal
// text.
QSize QCustomTabBar::tabSizeHint(int index) const { return QTabBar::tabSizeHint(index).transposed(); }

void QCustomTabBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBarColour);
  for (int index = 0; index < count(); ++index) {
    QStyleOptionTab option;
    initStyleOption(&option, index);
    option.palette.setBrush(QPalette::Button, kBarColour);
    // Only the shape comes from the style; its label would be turned along with side tabs.
    style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, this);

    painter.save();
    const QPoint centre(option.rect.left() + 7, option.rect.center().y());
    const auto stored = tabColors_.constFind(index);
    painter.setBrush(stored != tabColors_.constEnd() ? *stored : kDefaultDot);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(centre, 3, 3);

    painter.setPen(Qt::white);
    painter.translate(option.rect.left() + 15, option.rect.center().y());
    painter.drawText(0, painter.fontMetrics().height() / 4, option.text);
    painter.restore();
  }
}

QCustomTabWidget::QCustomTabWidget(QWidget* parent)
    : QTabWidget(parent), customTabBar_(new QCustomTabBar(this)) {
  setTabBar(customTabBar_);
}

QCustomTabBar* QCustomTabWidget::getCustomTabBar() const { return customTabBar_; }

}  // namespace Widgets
}  // namespace KT
