#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The angle between two lines.
class VECTORCANVAS_EXPORT AngleAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit AngleAnnotation(QObject* parent = nullptr);
  ~AngleAnnotation() override;
};

}  // namespace GraphicsVector
}  // namespace KT
