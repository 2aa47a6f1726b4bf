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
  // Picks by the corners of a window rectangle: a drawn piece of 6 px or
  // more crossing it, its centre inside the label box or the box's edges
  // crossing it, else a control point inside it. Uses the last 2-D pass.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  // The dimension in the 2-D view, then the handles; a dragged point is
  // drawn once more on top.
  void draw(vkGLDrawContext& context) override;

  // The geometry of the last 2-D pass in window pixels: the label box's
  // closed outline (five points, or none when the label does not fit) and
  // the drawn pieces as consecutive pairs.
  const PositionList& getLabelOutline() const { return m_labelOutline; }
  const PositionList& getHitSegments() const { return m_hitSegments; }

 private:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;

  PositionList m_labelOutline;
  PositionList m_hitSegments;
};

}  // namespace GraphicsVector
}  // namespace KT
