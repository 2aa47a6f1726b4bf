/*
 * Passes its type to the VectorElement constructor and adds nothing else.
 */
#include "vectorcanvas/Round3.h"

namespace KT {
namespace GraphicsVector {

Round3::Round3(QObject* parent) : VectorElement(VectorElement::VectorRound3, parent) {}

Round3::~Round3() = default;

}  // namespace GraphicsVector
}  // namespace KT
