#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"

namespace KT {
namespace GraphicsVector {

// The base of the image and text layers (draw type 2), each with its layer
// code.
class VECTORCANVAS_EXPORT LayerElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  // The handle of a layer under the mouse, stored as an int.
  enum LayerMouseStyle : int {};

  explicit LayerElement(LayerType type = LayerNone, QObject* parent = nullptr);
  ~LayerElement() override;

  LayerType getLayerType() const { return m_layerType; }

  void draw(vkGLDrawContext& context) override;

 private:
  LayerType m_layerType;
};

}  // namespace GraphicsVector
}  // namespace KT
