/*
 * Builds an annotation whose kind is fixed as MarkAngle3Point by its base constructor call.
 */
#include "vectorcanvas/Angle3PointAnnotation.h"

namespace KT {
namespace GraphicsVector {

Angle3PointAnnotation::Angle3PointAnnotation(QObject* parent) : AnnotationElement(MarkAngle3Point, parent) {}

Angle3PointAnnotation::~Angle3PointAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
