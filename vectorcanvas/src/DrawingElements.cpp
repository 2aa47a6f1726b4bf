// The three element bases.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

VectorElement::VectorElement(Type type, QObject* parent) : GraphicsDrawObject(parent), m_elementType(type) {
  setGraphicsDrawType(GraphicsDrawVector);
}

VectorElement::~VectorElement() = default;

QList<Vector3Tpl<double>> VectorElement::getKPoints3D() { return {}; }

void VectorElement::draw(vkGLDrawContext& /*context*/) {}

AnnotationElement::AnnotationElement(MarkType type, QObject* parent) : GraphicsDrawObject(parent), m_markType(type) {
  setGraphicsDrawType(GraphicsDrawAnnotation);
}

AnnotationElement::~AnnotationElement() = default;

void AnnotationElement::draw(vkGLDrawContext& /*context*/) {}

LayerElement::LayerElement(LayerType type, QObject* parent) : GraphicsDrawObject(parent), m_layerType(type) {
  setGraphicsDrawType(GraphicsDrawLayer);
}

LayerElement::~LayerElement() = default;

void LayerElement::draw(vkGLDrawContext& /*context*/) {}

}  // namespace GraphicsVector
}  // namespace KT
