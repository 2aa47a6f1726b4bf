/*
 * Implements two tool buttons: one that takes its pictures from the current theme folder and swaps
 * them as the pointer enters and leaves, and one that draws a coloured ring over its left end.
 */
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPaintEvent>

#include "ktwidgets/ButtonLeftHaveGreenDots.h"
#include "ktwidgets/NexorimToolButton.h"
#include "ktwidgets/OrvikStyleManager.h"

NexorimToolButton::NexorimToolButton(QWidget* parent)
    : QToolButton(parent) {}

void NexorimToolButton::setIconPixmap(QString normal, QString hover, QString disabled) {
  normal_ = normal;
  hover_ = hover;
  disabled_ = disabled;
  // applyIcon() also reads the hover and disabled names, so these must be stored first.
  applyIcon(normal_);
}

void NexorimToolButton::enterEvent(QEvent* event) {
  QToolButton::enterEvent(event);
  applyIcon(hover_);
}

void NexorimToolButton::leaveEvent(QEvent* event) {
  QToolButton::leaveEvent(event);
  applyIcon(normal_);
}

// The theme path is read at each call, so after a theme change the new pictures appear at the next
// enter, leave or setIconPixmap().
void NexorimToolButton::applyIcon(const QString& base) {
  const QString folder = KT::Widgets::OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/");
  const QString extension = QStringLiteral(".png");
  QIcon icon(folder + base + extension);
  icon.addFile(folder + hover_ + extension, QSize(), QIcon::Active, QIcon::Off);
  icon.addFile(folder + disabled_ + extension, QSize(), QIcon::Disabled, QIcon::Off);
  setIcon(icon);
}

ButtonLeftHaveGreenDots::ButtonLeftHaveGreenDots(QWidget* parent)
    : QToolButton(parent) {}

void ButtonLeftHaveGreenDots::setShowDotColor(const QColor& color) {
  dotColor_ = color;
  update();
}

void ButtonLeftHaveGreenDots::paintEvent(QPaintEvent* event) {
  // The ring goes over the standard button: drawn first, the button's own
  // background would cover it.
  QToolButton::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(dotColor_, 2));
  painter.setBrush(Qt::NoBrush);
  const QRect r = rect();
  // Radius 5 plus half the pen of 2 makes the ring span x 7 to 19.
  painter.drawEllipse(QPointF(r.left() + 13, r.center().y()), 5, 5);
}
