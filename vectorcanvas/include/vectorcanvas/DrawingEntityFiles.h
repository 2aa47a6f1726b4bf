#pragma once

#include "vectorcanvas_export.h"

namespace KT {
namespace GraphicsVector {

// Lets the host's entity files make a drawing (VectorCanvas) of its class ID
// when a file is loaded. Call it once before loading files that may hold
// drawings; calling it again does no harm.
VECTORCANVAS_EXPORT void registerDrawingEntityClass();

}  // namespace GraphicsVector
}  // namespace KT
