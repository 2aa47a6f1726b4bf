#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// An open or closed chain of segments.
class VECTORCANVAS_EXPORT Polyline : public VectorElement {
  Q_OBJECT

 public:
  explicit Polyline(QObject* parent = nullptr);
  ~Polyline() override;
};

}  // namespace GraphicsVector
}  // namespace KT
