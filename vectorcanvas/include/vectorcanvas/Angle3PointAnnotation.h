#pragma once

#include "vectorcanvas/AngleAnnotation.h"

namespace KT {
namespace GraphicsVector {

// The angle at the middle one of three points (arm end, vertex, arm end),
// measured on screen.
class VECTORCANVAS_EXPORT Angle3PointAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit Angle3PointAnnotation(QObject* parent = nullptr);
  Angle3PointAnnotation(const Angle3PointAnnotation& other);
  Angle3PointAnnotation& operator=(const Angle3PointAnnotation& other);
  ~Angle3PointAnnotation() override;

  // A repeated click is ignored (true); complete at three points (false).
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // Starts over: no context objects, no points, accepting.
  void clearContexGraphicsObject() override;
  // A drawn piece crossing the rectangle, else a control point inside it.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;

  // The geometry of the 2-D pass from the points' window positions (and the
  // mouse point while clicks are taken); keeps the drawn pieces for picking.
  AngleMarkLayout layout2D(const AnnotationLabelMeasure& measure = {});
  const PositionList& getHitSegments() const { return m_hitSegments; }

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext&) override {}

 private:
  PositionList m_hitSegments;
};

}  // namespace GraphicsVector
}  // namespace KT
