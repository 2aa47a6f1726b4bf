#pragma once

#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

// A circle given by the two ends of a diameter; named "Round2-<ID>".
class VECTORCANVAS_EXPORT Round2 : public VectorElement {
  Q_OBJECT

 public:
  explicit Round2(QObject* parent = nullptr);
  Round2(const Round2& other);
  Round2& operator=(const Round2& other);
  ~Round2() override;

  // The key points' box, with outline samples once the shape is defined.
  vkBBox getBBox(bool withGLFeatures) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;
  // The outline or the centre meets the window rectangle of the two corners.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  using VectorElement::acceptSelected;
  // A repeat of the last point is ignored. Whether the shape still takes points.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // A key point or the centre (0), else the nearest point of the circle (1).
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> drawn) override;
  // Cuts out the piece between the crossings with other shapes around the
  // pick: mode 1 shows it, mode 0 puts the arc that remains into the
  // adapter's cache. 0 done or nothing to trim, -1 refused.
  int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) override;

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext& context) override;
};

}  // namespace GraphicsVector
}  // namespace KT
