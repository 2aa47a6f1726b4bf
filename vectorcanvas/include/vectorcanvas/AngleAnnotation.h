#pragma once

#include "vectorcanvas/AnnotationElement.h"

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace KT {
namespace GraphicsVector {

// The text box of a label (calcTitleContentBoundingRectangle when empty).
using AnnotationLabelMeasure = std::function<QRect(const QString&)>;

// What an angle annotation draws in the 2-D pass, in window pixels (depth
// left at 0: the angle is measured on screen).
struct AngleMarkLayout {
  // Whether there is anything to draw at all.
  bool drawn = false;
  // Whether the arc and the label are part of it.
  bool marked = false;
  Vector3Tpl<double> vertex;
  // The ends of the two rays as drawn from the vertex.
  Vector3Tpl<double> rayEnd1;
  Vector3Tpl<double> rayEnd2;
  // The stippled extensions from a ray end back to its line.
  QList<QPair<Vector3Tpl<double>, Vector3Tpl<double>>> extensions;
  // The three-point angle's line through its points (and the mouse).
  std::vector<Vector3Tpl<double>> polyline;
  // The shown angle in degrees, 0 .. 180, and its text with the degree sign.
  double degrees = 0.0;
  QString text;
  // The text box of the number alone.
  QRect numberBox;
  // The arc from the ray it starts on towards the other.
  std::vector<Vector3Tpl<double>> arc;
  // The label's corners in the order the four-corner text takes them.
  std::array<Vector3Tpl<double>, 4> corners;
};

// The angle between two lines (four clicks, two per line) at their crossing
// on screen.
class VECTORCANVAS_EXPORT AngleAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit AngleAnnotation(QObject* parent = nullptr);
  AngleAnnotation(const AngleAnnotation& other);
  AngleAnnotation& operator=(const AngleAnnotation& other);
  ~AngleAnnotation() override;

  // No duplicate check; complete at four points (false).
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // Starts over: no context objects, no points, accepting.
  void clearContexGraphicsObject() override;
  // A drawn piece crossing the rectangle, or a drawn point inside it.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;

  // The geometry of the 2-D pass from the points' window positions; keeps
  // the drawn pieces for picking.
  AngleMarkLayout layout2D(const AnnotationLabelMeasure& measure = {});
  // The pieces (consecutive pairs) and points of the last 2-D pass.
  const PositionList& getHitSegments() const { return m_hitSegments; }

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext&) override {}

 private:
  PositionList m_hitSegments;
};

}  // namespace GraphicsVector
}  // namespace KT
