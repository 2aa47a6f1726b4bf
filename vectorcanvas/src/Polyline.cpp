#include "vectorcanvas/Polyline.h"

namespace KT {
namespace GraphicsVector {

Polyline::Polyline(QObject* parent) : VectorElement(VectorElement::VectorPolyline, parent) {}

Polyline::~Polyline() = default;

}  // namespace GraphicsVector
}  // namespace KT
