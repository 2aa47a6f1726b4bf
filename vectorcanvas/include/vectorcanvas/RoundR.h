#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A circle given by its centre and a point on it.
class VECTORCANVAS_EXPORT RoundR : public VectorElement {
  Q_OBJECT

 public:
  explicit RoundR(QObject* parent = nullptr);
  ~RoundR() override;
};

}  // namespace GraphicsVector
}  // namespace KT
