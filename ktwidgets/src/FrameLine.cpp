#include "ktwidgets/FrameLine.h"

#include <QFrame>

namespace KT {
namespace Widgets {

namespace {

QFrame* makeLine(const QString& propertyName, QWidget* parent, int lineWidth) {
  auto* line = new QFrame(parent);
  line->setFrameShadow(QFrame::Plain);
  line->setLineWidth(lineWidth);
  // Dynamic property names are byte strings: the name is taken as UTF-8.
  line->setProperty(propertyName.toUtf8().constData(), true);
  return line;
}

}  // namespace

// A box layout holding the line with the margins would reach no widget and
// nobody could delete it, so none is made.
QFrame* FrameLine::createHorizontalLine(const QString& propertyName, QWidget* parent, const unsigned int& lineWidth,
                                        const unsigned int& marginAcross, const unsigned int& marginAlong) {
  Q_UNUSED(marginAcross)
  Q_UNUSED(marginAlong)
  QFrame* line = makeLine(propertyName, parent, static_cast<int>(lineWidth));
  line->setFixedHeight(static_cast<int>(lineWidth));
  // The frame shape stays QFrame's default: the style sheets draw the line.
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return line;
}

QFrame* FrameLine::createVerticalLine(const QString& propertyName, QWidget* parent, const unsigned int& lineWidth,
                                      const unsigned int& marginAcross, const unsigned int& marginAlong) {
  Q_UNUSED(marginAcross)
  Q_UNUSED(marginAlong)
  QFrame* line = makeLine(propertyName, parent, static_cast<int>(lineWidth));
  line->setFixedWidth(static_cast<int>(lineWidth));
  line->setFrameShape(QFrame::VLine);
  line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  return line;
}

}  // namespace Widgets
}  // namespace KT
