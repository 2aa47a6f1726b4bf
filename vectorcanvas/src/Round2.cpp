/*
 * Passes its type to the VectorElement constructor and adds nothing else.
 */
#include "vectorcanvas/Round2.h"

namespace KT {
namespace GraphicsVector {

Round2::Round2(QObject* parent) : VectorElement(VectorElement::VectorRound2, parent) {}

Round2::~Round2() = default;

}  // namespace GraphicsVector
}  // namespace KT
