/*
 * Builds a vector element that its base constructor registers as VectorArcLine.
 */
#include "vectorcanvas/ArcLine.h"

namespace KT {
namespace GraphicsVector {

ArcLine::ArcLine(QObject* parent) : VectorElement(VectorElement::VectorArcLine, parent) {}

ArcLine::~ArcLine() = default;

}  // namespace GraphicsVector
}  // namespace KT
