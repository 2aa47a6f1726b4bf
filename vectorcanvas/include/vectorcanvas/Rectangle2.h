#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A rectangle given by two opposite corners.
class VECTORCANVAS_EXPORT Rectangle2 : public VectorElement {
  Q_OBJECT

 public:
  explicit Rectangle2(QObject* parent = nullptr);
  ~Rectangle2() override;
};

}  // namespace GraphicsVector
}  // namespace KT
