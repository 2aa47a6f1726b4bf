#pragma once

#include "vectorcanvas/Rectangle2.h"

namespace KT {
namespace GraphicsVector {

// A rectangle drawn by three clicks (a first side, then a point setting the
// other side), completed as a parallelogram at any angle.
class VECTORCANVAS_EXPORT Rectangle3 : public Rectangle2 {
  Q_OBJECT

 public:
  // Named "Rect3-<ID>", closed.
  explicit Rectangle3(QObject* parent = nullptr);
  ~Rectangle3() override;

  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  // No repeat test; complete at three points.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // With one key point: that point and the move point; else the
  // parallelogram of the three points.
  bool exeCalculationRectangleControlPoint() override;

 protected:
  int minimumOutlineCorners() const override { return 2; }
};

}  // namespace GraphicsVector
}  // namespace KT
