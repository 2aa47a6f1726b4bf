/*
 * Defines the annotation element whose mark type is fixed to MarkImage at construction.
 */
#include "vectorcanvas/ImageAnnotation.h"

namespace KT {
namespace GraphicsVector {

ImageAnnotation::ImageAnnotation(QObject* parent) : AnnotationElement(MarkImage, parent) {}

ImageAnnotation::~ImageAnnotation() = default;

}  // namespace GraphicsVector
}  // namespace KT
