// Small helpers of the annotation layouts: window distances and the text
// box of a label (the caller's measure, or the annotation's own).
#pragma once

#include "vectorcanvas/AnnotationElement.h"

#include <QRect>
#include <QString>

#include <cmath>
#include <functional>

namespace KT {
namespace GraphicsVector {

// The distance of two window positions, depth included.
inline double windowDistance(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) {
  const Vector3Tpl<double> d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

inline QRect measureLabelText(AnnotationElement& owner, const std::function<QRect(const QString&)>& measure,
                              const QString& text) {
  if (measure)
    return measure(text);
  return owner.calcTitleContentBoundingRectangle(text);
}

}  // namespace GraphicsVector
}  // namespace KT
