#pragma once

#include "vectorcanvas/LayerElement.h"

namespace KT {
namespace GraphicsVector {

// A text over the view.
class VECTORCANVAS_EXPORT TextLayer : public LayerElement {
  Q_OBJECT

 public:
  explicit TextLayer(QObject* parent = nullptr);
  ~TextLayer() override;
};

}  // namespace GraphicsVector
}  // namespace KT
