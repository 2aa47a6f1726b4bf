// The toolbox frame: the tool hooks' base versions, the process-wide values
// and the adapter pass-throughs.
#include "vectorcanvas/VectorMainipulation.h"

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"

namespace KT {
namespace GraphicsVector {

double VectorMainipulation::m_dAdsorptiondistance = 0.03;
// One value shared by all instances; 1.0 holds until setEquivalentScale replaces it.
double VectorMainipulation::m_dEquivalentScale = 1.0;

VectorMainipulation::~VectorMainipulation() = default;

// The base version leaves `adsorbed` unwritten and returns -1, so a caller must not read a
// position after that answer.
int VectorMainipulation::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& /*position*/,
                                                           Vector3Tpl<double>& /*adsorbed*/,
                                                           std::shared_ptr<GraphicsDrawObject> object) {
  object.reset();
  return -1;
}

// This hook and the trim hook below ignore their arguments and answer -1 without touching the
// drawing.
int VectorMainipulation::exeGraphicsElementObjectExtend(const Vector3Tpl<double>& /*pick*/, int /*mode*/) { return -1; }

int VectorMainipulation::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& /*pick*/, const int& /*mode*/) {
  return -1;
}

double VectorMainipulation::getAdsorptiondistance() { return m_dAdsorptiondistance; }

double VectorMainipulation::getEquivalentScale() { return m_dEquivalentScale; }

// The value is stored as it comes, zero and negatives included, and replaces the scale for the
// whole process.
void VectorMainipulation::setEquivalentScale(const double& scale) { m_dEquivalentScale = scale; }

// The adapter instance is used without a null test, here and in the two calls below, so it must
// exist before they run.
bool VectorMainipulation::isDrawMarkType(MarkType type) const {
  return GraphicsVectorAdapter::instance()->istMarkGraphicType(type);
}

void VectorMainipulation::getPerpendicularVector(Vector2Tpl<double>& first, Vector2Tpl<double>& second) {
  GraphicsVectorAdapter::instance()->getPerpendicularVector(first, second);
}

void VectorMainipulation::setPerpendicularVector(const Vector2Tpl<double>& first, const Vector2Tpl<double>& second) {
  GraphicsVectorAdapter::instance()->setPerpendicularVector(first, second);
}

}  // namespace GraphicsVector
}  // namespace KT
