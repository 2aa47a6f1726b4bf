// Attaching a drawable to a drawing and detaching it, as the undo commands
// and the staging object do it.
#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include <memory>

namespace KT {
namespace GraphicsVector {
namespace attachment_detail {

// The adapter's current drawing, asked each time a step runs (the drawing
// current at that moment, not the one when the command was made).
inline VectorCanvas* currentCanvas() { return GraphicsVectorAdapter::instance()->getContextGraphicsVector(); }

inline void attach(VectorCanvas& canvas, const std::shared_ptr<GraphicsDrawObject>& object) {
  if (!object)
    return;
  object->setAttached(true);
  canvas.appendGraphics(object);
}

inline void detach(VectorCanvas& canvas, const std::shared_ptr<GraphicsDrawObject>& object) {
  if (!object)
    return;
  object->setAttached(false);
  canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
}

}  // namespace attachment_detail
}  // namespace GraphicsVector
}  // namespace KT
