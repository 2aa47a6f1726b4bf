#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The angle at the middle one of three points.
class VECTORCANVAS_EXPORT Angle3PointAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit Angle3PointAnnotation(QObject* parent = nullptr);
  ~Angle3PointAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
