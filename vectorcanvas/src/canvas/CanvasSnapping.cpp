// Snapping a position onto the drawing (the crossings of two shapes first,
// then the nearest snap point an object offers) and orthogonal drawing.
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "CanvasSupport.h"

#include <QDebug>
#include <QVector3D>

#include <cmath>
#include <limits>
#include <vector>

namespace KT {
namespace GraphicsVector {

// Named, so that the unity batches keep these apart from other units.
namespace snapping_detail {

using Position = Vector3Tpl<double>;
using Chain = std::vector<Position>;

bool isLineLike(int type) {
  return type == VectorElement::VectorLine || type == VectorElement::VectorPolyline ||
         type == VectorElement::VectorRectangle2 || type == VectorElement::VectorRectangle3;
}

bool isCircular(int type) {
  return type == VectorElement::VectorArcLine || type == VectorElement::VectorRound3 ||
         type == VectorElement::VectorRound2 || type == VectorElement::VectorRoundR;
}

struct ShapeGeometry {
  Chain points;
  bool closed = false;
  int type = VectorElement::VectorNone;
};

ShapeGeometry geometryOf(VectorElement& shape) {
  ShapeGeometry g;
  const VectorElement::PositionList points = shape.getKPoints3D();
  g.points.assign(points.begin(), points.end());
  g.closed = shape.isEnclosedElement();
  g.type = shape.getType();
  return g;
}

// The crossings of the pair, as the toolbox gives them for the two classes
// of shapes; none for a second shape of another type.
Chain crossingsOf(const ShapeGeometry& a, const ShapeGeometry& b) {
  Chain out;
  if (isLineLike(a.type) && isLineLike(b.type))
    VectorMainipulation::polylinesPolylinesIntersection(a.points, a.closed, b.points, b.closed, out);
  else if (isLineLike(a.type) && isCircular(b.type))
    VectorMainipulation::polylinesCircleIntersection(a.points, a.closed, b.points, b.type, out);
  else if (isCircular(a.type) && isLineLike(b.type))
    VectorMainipulation::polylinesCircleIntersection(b.points, b.closed, a.points, a.type, out);
  else if (isCircular(a.type) && isCircular(b.type))
    VectorMainipulation::circleCircleIntersection(a.points, a.type, b.points, b.type, out);
  return out;
}

// The equivalent scale from the view's "Scale". A value that is no positive
// finite number would make the reach test divide by zero (or compare with
// NaN): it counts as 1, the value at load.
double equivalentScaleOf(const QVariant& value) {
  bool ok = false;
  const double scale = value.toDouble(&ok);
  if (!ok || !std::isfinite(scale) || scale <= 0.0)
    return 1.0;
  return scale;
}

}  // namespace snapping_detail

using namespace snapping_detail;

int VectorCanvas::exeAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                                    std::shared_ptr<GraphicsDrawObject> current) {
  auto adapter = GraphicsVectorAdapter::instance();
  if (!adapter->isAdsorptionGraphicsEnable())
    return -1;
  VectorMainipulation::setEquivalentScale(equivalentScaleOf(adapter->property("Scale")));
  const GraphicsList candidates = getRectGraphicsObjects();
  if (candidates.empty())
    return -1;
  Position crossing;
  if (exeIntersectAdsorbedGraphicsObjectPosition(position, crossing, candidates) == 0) {
    adsorbed = crossing;
    return 0;
  }

  // Each candidate's snap in parallel, into its own slot; the nearest is
  // chosen afterwards in candidate order, so that ties do not depend on
  // the threads.
  struct Snap {
    int code = -1;
    float distance = 0.0f;
    QVector3D point;
  };
  const int n = static_cast<int>(candidates.size());
  std::vector<Snap> snaps(static_cast<size_t>(n));
  const QVector3D p = VectorMainipulation::toQVector3D(position);
  canvas_detail::guardedParallelFor(n, [&](int i) {
    const std::shared_ptr<GraphicsDrawObject>& object = candidates[static_cast<size_t>(i)];
    if (!object->isAcceptAdsorption())
      return;
    auto* routine = dynamic_cast<VectorMainipulation*>(object.get());
    if (!routine)
      return;
    Position s;
    const int code = routine->getAdsorbedGraphicsObjectPosition(position, s, current);
    if (code < 0)
      return;
    const QVector3D sf = VectorMainipulation::toQVector3D(s);
    Snap& slot = snaps[static_cast<size_t>(i)];
    slot.distance = static_cast<float>(VectorMainipulation::calcDistance(p, sf));
    slot.point = sf;
    slot.code = code;
  });
  float best = std::numeric_limits<float>::max();
  const Snap* chosen = nullptr;
  for (const Snap& snap : snaps) {
    if (snap.code >= 0 && best > snap.distance) {
      best = snap.distance;
      chosen = &snap;
    }
  }
  if (!chosen)
    return -1;
  adsorbed = Position(chosen->point.x(), chosen->point.y(), chosen->point.z());
  return chosen->code;
}

int VectorCanvas::exeIntersectAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position,
                                                             Vector3Tpl<double>& adsorbed, GraphicsList candidates) {
  // The selected shapes are the ones being edited: they never contribute.
  std::vector<ShapeGeometry> shapes;
  for (const auto& object : candidates) {
    if (!object || !object->isGraphicsDrawType(GraphicsDrawVector) || object->isSelected())
      continue;
    if (auto* shape = dynamic_cast<VectorElement*>(object.get()))
      shapes.push_back(geometryOf(*shape));
  }
  if (shapes.empty())
    return -1;

  double best = std::numeric_limits<float>::max();
  bool found = false;
  Position bestPoint;
  bool failed = false;
  auto measure = [&](const Chain& crossings) {
    for (const Position& x : crossings) {
      const double d = VectorMainipulation::calcDistance(position, x);
      if (best > d) {
        best = d;
        bestPoint = x;
        found = true;
      }
    }
  };
  // A pair whose crossing throws gives no crossing; the others still count.
  auto guarded = [&](const auto& crossings) {
    try {
      measure(crossings());
    } catch (...) {
      failed = true;
    }
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    const ShapeGeometry& a = shapes[i];
    if (a.type < VectorElement::VectorLine || a.type > VectorElement::VectorRoundR)
      continue;
    for (size_t j = i + 1; j < shapes.size(); ++j)
      guarded([&] { return crossingsOf(a, shapes[j]); });
    if (a.type == VectorElement::VectorPolyline)
      guarded([&] {
        Chain out;
        VectorMainipulation::polylinesPolylinesIntersection(a.points, false, a.points, false, out);
        return out;
      });
  }
  if (failed)
    qDebug() << " error! exception!";
  if (!found)
    return -1;
  const double reach = VectorMainipulation::getAdsorptiondistance() + 0.04;
  if (!(reach > VectorMainipulation::calcDistance(bestPoint, position) / VectorMainipulation::getEquivalentScale()))
    return -1;
  adsorbed = bestPoint;
  return 0;
}

int VectorCanvas::exeGraphicsObjectOrthDrawing(const Vector3Tpl<double>& position, Vector3Tpl<double>& constrained) {
  auto adapter = GraphicsVectorAdapter::instance();
  if (!adapter->isOrthDrawingEnableValid())
    return -1;
  const Position r2 = VectorMainipulation::pToView2d(adapter->getOrthDrawReferencePoint());
  Position p2 = VectorMainipulation::pToView2d(position);
  // Onto the vertical through the reference when the pointer is further
  // off it vertically, else (ties included) onto the horizontal.
  if (std::abs(p2.y - r2.y) > std::abs(p2.x - r2.x))
    p2.x = r2.x;
  else
    p2.y = r2.y;
  constrained = VectorMainipulation::unpToView3d(p2);
  return 0;
}

}  // namespace GraphicsVector
}  // namespace KT
