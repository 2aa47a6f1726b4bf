#pragma once
#include <QColor>
#include <QToolButton>

#include "ktwidgets_export.h"

class QPaintEvent;

// A tool button with a small coloured ring (radius 5, pen 2) near its left
// edge, centred 13 pixels in from the left and drawn over the button.
class KTWIDGETS_EXPORT ButtonLeftHaveGreenDots : public QToolButton {
  Q_OBJECT
 public:
  explicit ButtonLeftHaveGreenDots(QWidget* parent = nullptr);

  void setShowDotColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor dotColor_ = Qt::green;
};
