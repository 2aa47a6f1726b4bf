/*
 * Builds an annotation whose kind, MarkAngle, is set through the base constructor.
 */
#include "vectorcanvas/AngleAnnotation.h"

namespace KT {
namespace GraphicsVector {

AngleAnnotation::AngleAnnotation(QObject* parent) : AnnotationElement(MarkAngle, parent) {}

AngleAnnotation::~AngleAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
