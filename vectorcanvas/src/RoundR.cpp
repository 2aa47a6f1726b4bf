/*
 * Passes its type to the VectorElement constructor and adds nothing else.
 */
#include "vectorcanvas/RoundR.h"

namespace KT {
namespace GraphicsVector {

RoundR::RoundR(QObject* parent) : VectorElement(VectorElement::VectorRoundR, parent) {}

RoundR::~RoundR() = default;

}  // namespace GraphicsVector
}  // namespace KT
