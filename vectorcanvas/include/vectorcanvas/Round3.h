#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// The circle through three points.
class VECTORCANVAS_EXPORT Round3 : public VectorElement {
  Q_OBJECT

 public:
  explicit Round3(QObject* parent = nullptr);
  ~Round3() override;
};

}  // namespace GraphicsVector
}  // namespace KT
