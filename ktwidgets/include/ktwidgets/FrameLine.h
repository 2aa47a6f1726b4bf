#pragma once
#include <QString>

#include "ktwidgets_export.h"

class QFrame;
class QWidget;

namespace KT {
namespace Widgets {

// Factory of the plain separator lines of the dialogs. Each line carries a
// boolean dynamic property of the given name (set to true) through which the
// theme style sheets colour it.
class KTWIDGETS_EXPORT FrameLine {
 public:
  FrameLine() = delete;

  // A new line, child of the parent, lineWidth pixels thick. The two margins
  // describe the spacing a caller's surrounding layout should give the line
  // (across it and at its ends); the line itself does not use them, and no
  // layout is built around it.
  static QFrame* createHorizontalLine(const QString& propertyName, QWidget* parent, const unsigned int& lineWidth,
                                      const unsigned int& marginAcross, const unsigned int& marginAlong);
  static QFrame* createVerticalLine(const QString& propertyName, QWidget* parent, const unsigned int& lineWidth,
                                    const unsigned int& marginAcross, const unsigned int& marginAlong);
};

}  // namespace Widgets
}  // namespace KT
