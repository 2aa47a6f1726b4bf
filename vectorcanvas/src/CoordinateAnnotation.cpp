/*
 * Builds an annotation that is marked as MarkCoordinate when its base class is constructed.
 */
#include "vectorcanvas/CoordinateAnnotation.h"

namespace KT {
namespace GraphicsVector {

CoordinateAnnotation::CoordinateAnnotation(QObject* parent) : AnnotationElement(MarkCoordinate, parent) {}

CoordinateAnnotation::~CoordinateAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
