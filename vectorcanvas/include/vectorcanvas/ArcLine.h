#pragma once

#include "vectorcanvas/VectorElement.h"

class QOpenGLFunctions_2_1;

namespace KT {
namespace GraphicsVector {

// An arc from its start through a point on it to its end; named
// "ArcLine-<ID>". It has no meta-object of its own.
class VECTORCANVAS_EXPORT ArcLine : public VectorElement {
 public:
  explicit ArcLine(QObject* parent = nullptr);
  ArcLine(const ArcLine& other);
  ArcLine& operator=(const ArcLine& other);
  ~ArcLine() override;

  // The key points' box, with outline samples once the shape is defined.
  vkBBox getBBox(bool withGLFeatures) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;
  // The outline or the centre meets the window rectangle of the two corners.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  using VectorElement::acceptSelected;
  // A repeat of the last point is ignored. Whether the shape still takes points.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // A key point or the centre (0), else the nearest point of the arc (1).
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> drawn) override;
  // Moves the end nearer the pick along the arc's circle onto the nearest
  // other shape; with `preview`, only the move point goes there.
  int exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) override;
  // Cuts out the piece between the crossings with other shapes around the
  // pick: mode 1 shows it, mode 0 puts the arcs that remain into the
  // adapter's cache. 0 done or nothing to trim, -1 refused.
  int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) override;

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;

 private:
  // The open window polyline of an arc not yet defined or nearly straight.
  void drawPolylines(QOpenGLFunctions_2_1* gl, const PositionList& points) const;
  // One strip through the points; in 2-D the trim preview's piece on top.
  void drawArcline(QOpenGLFunctions_2_1* gl, const PositionList& points, bool in3D);
};

}  // namespace GraphicsVector
}  // namespace KT
