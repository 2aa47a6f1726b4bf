#pragma once

#include "vectorcanvas/AnnotationElement.h"

#include <QRect>
#include <QString>

#include <functional>

namespace KT {
namespace GraphicsVector {

// The text box of a label (calcTitleContentBoundingRectangle when empty).
using AnnotationLabelMeasure = std::function<QRect(const QString&)>;

// What a coordinate annotation draws in the 2-D pass, in window pixels.
struct CoordinateMarkLayout {
  bool drawn = false;
  // The measured point and the label anchor (leader line between them).
  Vector3Tpl<double> point;
  Vector3Tpl<double> anchor;
  bool rightSide = true;
  // The underline runs from the anchor to here.
  Vector3Tpl<double> underlineEnd;
  QString textX;
  QString textY;
  // Whether the two texts are drawn, and their lower-left corners.
  bool textShown = false;
  Vector3Tpl<double> textXAt;
  Vector3Tpl<double> textYAt;
};

// The plane coordinates of a point (first click) on a label at an anchor
// (second click), with the drawing's global shift taken off.
class VECTORCANVAS_EXPORT CoordinateAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit CoordinateAnnotation(QObject* parent = nullptr);
  CoordinateAnnotation(const CoordinateAnnotation& other);
  CoordinateAnnotation& operator=(const CoordinateAnnotation& other);
  ~CoordinateAnnotation() override;

  // A repeated click is ignored (true); complete at two points (false).
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // The label anchor, which a drag of the selected annotation moves.
  std::shared_ptr<KPoint> getMarkingAdsorbedControlPoint() override;
  // The rectangle meets the label box (whole pixels or reals), else a
  // control point inside it.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;

  // The geometry and texts of the 2-D pass; sets the label box.
  CoordinateMarkLayout layout2D(const AnnotationLabelMeasure& measure = {});
  // The label box of the last pass; negative width when it lies left of
  // the anchor.
  QRect getLabelRect() const { return m_labelRect; }

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext&) override {}

 private:
};

}  // namespace GraphicsVector
}  // namespace KT
