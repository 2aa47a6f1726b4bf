#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// An arc through its start, a point on it and its end.
class VECTORCANVAS_EXPORT ArcLine : public VectorElement {
  Q_OBJECT

 public:
  explicit ArcLine(QObject* parent = nullptr);
  ~ArcLine() override;
};

}  // namespace GraphicsVector
}  // namespace KT
