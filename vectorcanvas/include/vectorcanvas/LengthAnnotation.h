#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The length of a segment.
class VECTORCANVAS_EXPORT LengthAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit LengthAnnotation(QObject* parent = nullptr);
  ~LengthAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
