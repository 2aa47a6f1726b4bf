#pragma once

#include "vectorcanvas/LayerElement.h"

namespace KT {
namespace GraphicsVector {

// A picture over the view.
class VECTORCANVAS_EXPORT ImageLayer : public LayerElement {
  Q_OBJECT

 public:
  explicit ImageLayer(QObject* parent = nullptr);
  ~ImageLayer() override;
};

}  // namespace GraphicsVector
}  // namespace KT
