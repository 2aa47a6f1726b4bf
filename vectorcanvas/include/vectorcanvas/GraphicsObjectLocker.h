#pragma once

#include "vectorcanvas_export.h"

#include "vkGLDrawContext.h"

namespace KT {
namespace GraphicsVector {

// A scope guard around the GL calls of a 2-D drawing routine: while it
// lives, lines are anti-aliased (GL_NICEST) and blended with their alpha.
// Its destructor switches blending and then smoothing off, whatever they
// were before, so after a guard (also an inner one of two) both are off.
// Without a GL context with the GL 2.1 functions it does nothing.
class VECTORCANVAS_EXPORT GraphicsObjectLocker {
 public:
  // `uniqueID` is the drawing object's ID; it does not change what the
  // guard does.
  GraphicsObjectLocker(vkGLDrawContext context, unsigned int uniqueID);
  ~GraphicsObjectLocker();
  GraphicsObjectLocker(const GraphicsObjectLocker&) = delete;
  GraphicsObjectLocker& operator=(const GraphicsObjectLocker&) = delete;

 private:
  vkGLDrawContext m_context;
};

}  // namespace GraphicsVector
}  // namespace KT
