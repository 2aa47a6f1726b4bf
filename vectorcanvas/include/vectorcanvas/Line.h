#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A straight segment between two points.
class VECTORCANVAS_EXPORT Line : public VectorElement {
  Q_OBJECT

 public:
  explicit Line(QObject* parent = nullptr);
  ~Line() override;
};

}  // namespace GraphicsVector
}  // namespace KT
