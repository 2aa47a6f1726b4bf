#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The coordinates of a point.
class VECTORCANVAS_EXPORT CoordinateAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit CoordinateAnnotation(QObject* parent = nullptr);
  ~CoordinateAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
