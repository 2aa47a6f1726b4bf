#include "vectorcanvas/Rectangle3.h"

namespace KT {
namespace GraphicsVector {

Rectangle3::Rectangle3(QObject* parent) : VectorElement(VectorElement::VectorRectangle3, parent) {}

Rectangle3::~Rectangle3() = default;

}  // namespace GraphicsVector
}  // namespace KT
