#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// An open chain of segments through any number of points; the drawing tool
// finishes it (it never completes itself).
class VECTORCANVAS_EXPORT Polyline : public VectorElement {
  Q_OBJECT

 public:
  // Named "PolyLine-<ID>".
  explicit Polyline(QObject* parent = nullptr);
  // The base copy and the selected segment.
  Polyline(const Polyline& other);
  Polyline& operator=(const Polyline& other);
  ~Polyline() override;

  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;
  // Picks the first segment that crosses the window rectangle.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  using VectorElement::acceptSelected;
  // Complete, or more than two points (it snaps onto its own segments).
  bool isAcceptAdsorption() override;
  // Both empty the selected segment; false.
  bool resetGraphicsDrawObject() override;
  bool resetGraphicsElement() override;
  // Only below two points.
  bool isAcceptGraphicsDrawUndo() override;
  // Appends unless the point repeats the last one; always true.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // The selected segment's two ends (empty when none).
  PositionList getCurrentSelectSegment2D() override;

  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> drawn) override;
  int exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) override;
  int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) override;

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;

 private:
  void drawPolylines(QOpenGLFunctions_2_1* gl, const PositionList& positions, bool in3D) const;
  bool keepsSelectedSegment() const;

  PositionList m_selectedSegmentPoints;
};

}  // namespace GraphicsVector
}  // namespace KT
