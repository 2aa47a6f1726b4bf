#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The area of a polygon.
class VECTORCANVAS_EXPORT AreaAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit AreaAnnotation(QObject* parent = nullptr);
  ~AreaAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
