// What the toolbox reads of the current drawing through the adapter: the
// mouse points, the global shift, the drawing plane and the drawables.
#include "vectorcanvas/VectorMainipulation.h"

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include <QVariant>

#include <algorithm>

namespace KT {
namespace GraphicsVector {

namespace {

// A dynamic property of the adapter as a vector: taken as it is when it
// holds one, converted otherwise; (0, 0, 0) when it does not convert.
Vector3Tpl<double> adapterVectorProperty(const char* name) {
  QVariant value = GraphicsVectorAdapter::instance()->property(name);
  if (value.userType() != QMetaType::QVector3D && !value.convert(QMetaType::QVector3D))
    return {};
  return VectorMainipulation::toVKVector3d(value.value<QVector3D>());
}

}  // namespace

Vector3Tpl<double> VectorMainipulation::getCurrentMousePoint() const { return adapterVectorProperty("mouseviewpoint"); }

Vector3Tpl<double> VectorMainipulation::getLastMousePoint() const { return adapterVectorProperty("mouselastpvp"); }

Vector3Tpl<double> VectorMainipulation::getAcivateEntityGlobalShift() const {
  return GraphicsVectorAdapter::instance()->getAcivateEntityGlobalShift();
}

Vector3Tpl<double> VectorMainipulation::transformEntityPosition(const Vector3Tpl<double>& point) {
  VectorCanvas* canvas = GraphicsVectorAdapter::instance()->getContextGraphicsVector();
  return canvas ? canvas->exeTransformEntityPosition(toQVector3D(point)) : Vector3Tpl<double>();
}

Vector3Tpl<double> VectorMainipulation::toVKVector3d(const QVector3D& point) {
  return {static_cast<double>(point.x()), static_cast<double>(point.y()), static_cast<double>(point.z())};
}

QVector3D VectorMainipulation::toQVector3D(const Vector3Tpl<double>& point) {
  return QVector3D(static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z));
}

const std::vector<std::shared_ptr<GraphicsDrawObject>>& VectorMainipulation::getGraphicsDrawObjectS() const {
  // Callers may keep the reference, so the list without a drawing outlives
  // every call.
  static const VectorCanvas::GraphicsList noDrawing;
  VectorCanvas* canvas = GraphicsVectorAdapter::instance()->getContextGraphicsVector();
  return canvas ? canvas->getGraphicsDrawObjects() : noDrawing;
}

std::vector<std::shared_ptr<VectorElement>> VectorMainipulation::getGraphicsVectorElementS() const {
  const VectorCanvas::GraphicsList objects = getGraphicsDrawObjectS();
  std::vector<std::shared_ptr<VectorElement>> shapes;
  for (const auto& object : objects) {
    if (!object || !object->isGraphicsDrawType(GraphicsDrawVector))
      continue;
    // A drawable that says it is a shape but is none is left out rather
    // than handed on as one.
    if (auto shape = std::dynamic_pointer_cast<VectorElement>(object))
      shapes.push_back(std::move(shape));
  }
  return shapes;
}

bool VectorMainipulation::removeVectorElement(std::vector<std::shared_ptr<VectorElement>>& elements,
                                              unsigned int id) const {
  elements.erase(std::remove_if(elements.begin(), elements.end(),
                                [id](const std::shared_ptr<VectorElement>& e) { return e && e->getUniqueID() == id; }),
                 elements.end());
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
