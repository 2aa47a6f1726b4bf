// The length annotation: clicks with their offset handles and dragging.
#include "vectorcanvas/LengthAnnotation.h"

namespace KT {
namespace GraphicsVector {

LengthAnnotation::LengthAnnotation(QObject* parent) : AnnotationElement(MarkLength, parent) {
  setName(QStringLiteral("Length-%1").arg(getUniqueID()));
  setAcceptEnableMove(true);
}

LengthAnnotation::LengthAnnotation(const LengthAnnotation& other) : AnnotationElement(other) {}

LengthAnnotation& LengthAnnotation::operator=(const LengthAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

LengthAnnotation::~LengthAnnotation() = default;

bool LengthAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  AnnotationElement::acceptAppend(position);
  appendAuxControlPoint(position);
  const bool more = getKPoints().size() < 2;
  setCompleteGraphics(!more);
  setAcceptAppend(more);
  return more;
}

bool LengthAnnotation::move2D(const Vector3Tpl<double>& offset) {
  const KPointList handles = getAuxControlPoint();
  if (getKPoints().size() < 2 || handles.size() < 2)
    return false;
  for (int i = 0; i < 2; ++i)
    handles[i]->setPoint3d(handles[i]->getPoint3d() + offset);
  return true;
}

std::shared_ptr<KPoint> LengthAnnotation::getMarkingAdsorbedControlPoint() {
  const KPointList points = getKPoints();
  if (points.size() < 2 || m_adsorbedIndex < 1 || m_adsorbedIndex > points.size())
    return nullptr;
  return points[m_adsorbedIndex - 1];
}

std::shared_ptr<GraphicsDrawObject> LengthAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<LengthAnnotation>();
  return AnnotationElement::cloneThis(target);
}

}  // namespace GraphicsVector
}  // namespace KT
