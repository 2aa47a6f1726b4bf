/*
 * Builds an annotation that passes MarkArea to its base as its kind.
 */
#include "vectorcanvas/AreaAnnotation.h"

namespace KT {
namespace GraphicsVector {

AreaAnnotation::AreaAnnotation(QObject* parent) : AnnotationElement(MarkArea, parent) {}

AreaAnnotation::~AreaAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
