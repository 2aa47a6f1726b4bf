/*
 * Defines the annotation element whose mark type is fixed to MarkLength at construction.
 */
#include "vectorcanvas/LengthAnnotation.h"

namespace KT {
namespace GraphicsVector {

LengthAnnotation::LengthAnnotation(QObject* parent) : AnnotationElement(MarkLength, parent) {}

LengthAnnotation::~LengthAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
