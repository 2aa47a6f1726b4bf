#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A rectangle given by three corners.
class VECTORCANVAS_EXPORT Rectangle3 : public VectorElement {
  Q_OBJECT

 public:
  explicit Rectangle3(QObject* parent = nullptr);
  ~Rectangle3() override;
};

}  // namespace GraphicsVector
}  // namespace KT
