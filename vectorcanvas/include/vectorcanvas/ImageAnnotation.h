#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// A picture pinned to a point.
class VECTORCANVAS_EXPORT ImageAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit ImageAnnotation(QObject* parent = nullptr);
  ~ImageAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
