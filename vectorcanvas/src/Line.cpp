#include "vectorcanvas/Line.h"

namespace KT {
namespace GraphicsVector {

Line::Line(QObject* parent) : VectorElement(VectorElement::VectorLine, parent) {}

Line::~Line() = default;

}  // namespace GraphicsVector
}  // namespace KT
