#pragma once

#include "vectorcanvas/AnnotationElement.h"

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

namespace KT {
namespace GraphicsVector {

// The text box of a label (calcTitleContentBoundingRectangle when empty).
using AnnotationLabelMeasure = std::function<QRect(const QString&)>;

// What an area annotation draws in the 2-D pass, in window pixels.
struct AreaMarkLayout {
  // The outline through the vertices (and the mouse point while clicking),
  // closed from three entries on.
  std::vector<Vector3Tpl<double>> outline;
  // Whether area and perimeter were measured (and the text made).
  bool measured = false;
  // Whether the polygon is large enough on screen for hatching and label.
  bool labelled = false;
  double area = 0.0;
  double perimeter = 0.0;
  QString text;
  // The label's lower-left corner.
  Vector3Tpl<double> labelCorner;
};

// The area and the perimeter of a polygon clicked vertex by vertex; the
// drawing decides when it is finished.
class VECTORCANVAS_EXPORT AreaAnnotation : public AnnotationElement {
  Q_OBJECT

 public:
  explicit AreaAnnotation(QObject* parent = nullptr);
  AreaAnnotation(const AreaAnnotation& other);
  AreaAnnotation& operator=(const AreaAnnotation& other);
  ~AreaAnnotation() override;

  // Adds a vertex unless it repeats the last one; always asks for more.
  bool acceptAppend(const Vector3Tpl<double>& position) override;
  // Staged for undo while it has fewer than three vertices.
  bool isAcceptGraphicsDrawUndo() override;
  // An edge of 2 px or more crossing the rectangle, the rectangle's centre
  // in the label box, else a vertex inside it.
  using AnnotationElement::acceptSelected;
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void draw(vkGLDrawContext& context) override;

  // The geometry and text of the 2-D pass; sets the label box.
  AreaMarkLayout layout2D(const AnnotationLabelMeasure& measure = {});
  QRect getAreaLabelRect() const { return m_areaLabelRect; }

 protected:
  void draw2D(vkGLDrawContext& context) override;
  void draw3D(vkGLDrawContext&) override {}

 private:
  QRect m_areaLabelRect;
};

}  // namespace GraphicsVector
}  // namespace KT
