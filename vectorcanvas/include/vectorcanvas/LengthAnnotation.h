#pragma once

#include "vectorcanvas/AnnotationElement.h"

namespace KT {
namespace GraphicsVector {

// The length of a segment between two clicked points, with one offset
// handle per click that places the dimension line.
class VECTORCANVAS_EXPORT LengthAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit LengthAnnotation(QObject* parent = nullptr);
  LengthAnnotation(const LengthAnnotation& other);
  LengthAnnotation& operator=(const LengthAnnotation& other);
  ~LengthAnnotation() override;

  // A repeated click is ignored (true); complete at two points (false).
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // Moves only the two offset handles; false without both ends and handles.
  bool move2D(const Vector3Tpl<double>& offset) override;
  // The point at the adsorbed index counted from 1, or none.
  std::shared_ptr<KPoint> getMarkingAdsorbedControlPoint() override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
};

}  // namespace GraphicsVector
}  // namespace KT
