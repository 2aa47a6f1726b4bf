// A test-only shape of two key points (a segment) that stands in for the
// concrete shapes: it completes at its second distinct point, draws its
// segment in both frames and exposes the base's protected helpers.
#pragma once

#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorElement.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace drawing_test {

// Collects points through acceptAppend, which returns true while more are wanted and false once
// the second stored point completes the shape. The make helper runs that path in one call, draw
// hands over to the base's drawShape, and the two frame overrides count their runs. Setting
// throwOnKeyPoints makes the id query and the 3D key point query throw, which lets a test play a
// failing shape.
class TwoPointShape : public KT::GraphicsVector::VectorElement {
 public:
  explicit TwoPointShape(int type = VectorLine) : VectorElement(static_cast<Type>(type)) {}
  // Copies the test fields too: the copy of a throwing shape throws, and its counters start at the
  // source's values.
  TwoPointShape(const TwoPointShape& other) = default;

  // Results of the appends are ignored, so if b is refused the shape comes back incomplete.
  static std::shared_ptr<TwoPointShape> make(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                             int type = VectorLine) {
    auto shape = std::make_shared<TwoPointShape>(type);
    shape->acceptAppend(a);
    shape->acceptAppend(b);
    return shape;
  }

  bool acceptAppend(const Vector3Tpl<double>& position) override {
    // A refused point returns true, meaning the shape still waits for a usable one.
    if (!isPointEqualValid(position))
      return true;
    VectorElement::acceptAppend(position);
    if (getPoints().size() >= 2) {
      setAcceptAppend(false);
      setCompleteGraphics(true);
      return false;
    }
    return true;
  }
  std::shared_ptr<KT::GraphicsVector::GraphicsDrawObject> cloneThis(
      std::shared_ptr<KT::GraphicsVector::GraphicsDrawObject> target) override {
    // Creating the target here makes the clone a TwoPointShape of the same type before the base
    // receives it.
    if (!target)
      target = std::make_shared<TwoPointShape>(getType());
    return VectorElement::cloneThis(target);
  }
  void draw(vkGLDrawContext& context) override { drawShape(context); }
  bool isContainUniqueID(unsigned int id) override {
    if (throwOnKeyPoints)
      throw std::runtime_error("broken shape");
    return VectorElement::isContainUniqueID(id);
  }
  PositionList getKPoints3D() override {
    if (throwOnKeyPoints)
      throw std::runtime_error("broken shape");
    return VectorElement::getKPoints3D();
  }

  using VectorElement::chooseAdsorbedCandidate;
  using VectorElement::exeCircleCenterPointsAdsorbed;
  using VectorElement::exePolylinesCenterPointsAdsorbed;
  using VectorElement::exeRectCenterPointsAdsorbed;
  bool throwOnKeyPoints = false;
  int frames2D = 0;
  int frames3D = 0;

 protected:
  void draw2D(vkGLDrawContext& context) override {
    Frame2D frame(*this, context);
    ++frames2D;
    drawStrip2D(frame.gl(), getKPoints2D());
  }
  void draw3D(vkGLDrawContext& /*context*/) override {
    Frame3D frame(*this);
    // Counts incomplete shapes as well, so a raised counter does not prove that a segment was
    // drawn.
    ++frames3D;
    // The qualified call bypasses the override above, so throwOnKeyPoints does not make this query
    // throw.
    if (isCompleteGraphics())
      drawStrip3D(frame.gl(), VectorElement::getKPoints3D());
  }
};

}  // namespace drawing_test
