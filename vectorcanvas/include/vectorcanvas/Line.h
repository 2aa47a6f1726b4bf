#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A straight segment between two points, drawn with two clicks.
class VECTORCANVAS_EXPORT Line : public VectorElement {
  Q_OBJECT

 public:
  // Named "Line-<ID>".
  explicit Line(QObject* parent = nullptr);
  ~Line() override;

  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;
  // The segment or an end touches the window rectangle of the two corners.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  using VectorElement::acceptSelected;
  // A repeat of the last point is ignored; complete at two points. Whether
  // the line still takes points.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // The two ends.
  PositionList getCurrentSelectSegment2D() override;

  // Snaps onto the segment: a perpendicular foot from the shape being drawn
  // (2), the midpoint or an end (0), the projection (1, or 0 at an end).
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> drawn) override;
  // Moves the end nearer the pick onto the nearest shape along its
  // direction; with `preview`, only the move point goes there.
  int exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) override;
  // The piece between neighbouring crossings that holds the pick: mode 1
  // shows it, mode 0 puts the other pieces into the adapter's cache.
  int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) override;

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;

 private:
  void drawLine(QOpenGLFunctions_2_1* gl, const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, bool in3D) const;
};

}  // namespace GraphicsVector
}  // namespace KT
