// The layer base (the shape and annotation bases have their own units).
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorElement.h"

namespace KT {
namespace GraphicsVector {

LayerElement::LayerElement(LayerType type, QObject* parent) : GraphicsDrawObject(parent), m_layerType(type) {
  setGraphicsDrawType(GraphicsDrawLayer);
}

LayerElement::~LayerElement() = default;

void LayerElement::draw(vkGLDrawContext& /*context*/) {}

}  // namespace GraphicsVector
}  // namespace KT
