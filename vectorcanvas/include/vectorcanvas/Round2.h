#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A circle given by the two ends of a diameter.
class VECTORCANVAS_EXPORT Round2 : public VectorElement {
  Q_OBJECT

 public:
  explicit Round2(QObject* parent = nullptr);
  ~Round2() override;
};

}  // namespace GraphicsVector
}  // namespace KT
