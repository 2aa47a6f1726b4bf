/*
 * Implements a rectangle defined by three key points, reusing the drawing, selection, snapping and
 * trimming of Rectangle2. It supplies its own completion rule and its own way to fill m_corners,
 * which the inherited code then reads.
 */
#include "vectorcanvas/Rectangle3.h"

#include "vectorcanvas/KPoint.h"

namespace KT {
namespace GraphicsVector {

Rectangle3::Rectangle3(QObject* parent) : Rectangle2(parent) {
  // The base constructor has already set the type and name of a Rectangle2, so both are replaced
  // here.
  setType(VectorElement::VectorRectangle3);
  setName(QStringLiteral("Rect3-%1").arg(getUniqueID()));
}

Rectangle3::~Rectangle3() = default;

std::shared_ptr<GraphicsDrawObject> Rectangle3::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Rectangle3>();
  return VectorElement::cloneThis(target);
}

bool Rectangle3::acceptAppend(const Vector3Tpl<double>& position) {
  VectorElement::acceptAppend(position);
  const bool accepting = getPoints().size() < 3;
  setCompleteGraphics(!accepting);
  setAcceptAppend(accepting);
  return accepting;
}

bool Rectangle3::exeCalculationRectangleControlPoint() {
  const KPointList points = getPointsCopy();
  if (points.isEmpty())
    return false;
  m_corners.clear();
  const Vector3Tpl<double> v0 = points[0]->getPoint3d();
  Vector3Tpl<double> v1;
  Vector3Tpl<double> v2;
  if (IsAcceptAppend() || points.size() < 3) {
    // With two fixed points the move point stands in for the third, so the full rectangle shows
    // before it is completed. With two points but no move point, the branch below leaves a single
    // corner.
    if (points.size() == 2 && getMoveKpoint()) {
      v1 = points[1]->getPoint3d();
      v2 = getMoveKpoint()->getPoint3d();
    } else {
      // One key point: a rubber band from it to the mouse.
      m_corners.append(points[0]);
      if (getMoveKpoint())
        m_corners.append(getMoveKpoint());
      return true;
    }
  } else {
    v1 = points[1]->getPoint3d();
    v2 = points[2]->getPoint3d();
  }
  setCorners(crateQuadsRectangle(v0, v1, v2));
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
