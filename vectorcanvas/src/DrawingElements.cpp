// The annotation and layer bases (the shape base has its own unit).
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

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
