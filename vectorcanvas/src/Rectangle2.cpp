#include "vectorcanvas/Rectangle2.h"

namespace KT {
namespace GraphicsVector {

Rectangle2::Rectangle2(QObject* parent) : VectorElement(VectorElement::VectorRectangle2, parent) {}

Rectangle2::~Rectangle2() = default;

}  // namespace GraphicsVector
}  // namespace KT
