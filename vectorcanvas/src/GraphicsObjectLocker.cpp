/*
 * Scope guard that turns on smooth, blended lines for its lifetime.
 */
#include "vectorcanvas/GraphicsObjectLocker.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

namespace KT {
namespace GraphicsVector {

namespace {

QOpenGLFunctions_2_1* functionsOf(const vkGLDrawContext& context) {
  return context.qGLContext ? context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
}

}  // namespace

GraphicsObjectLocker::GraphicsObjectLocker(vkGLDrawContext context, unsigned int /*uniqueID*/) : m_context(context) {
  QOpenGLFunctions_2_1* gl = functionsOf(m_context);
  if (!gl)
    return;
  gl->glEnable(GL_LINE_SMOOTH);
  gl->glEnable(GL_BLEND);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
}

GraphicsObjectLocker::~GraphicsObjectLocker() {
  // The functions are looked up again from the stored context. Both features are switched off and
  // not put back to an earlier state, so code that needs them after this scope must enable them
  // itself.
  QOpenGLFunctions_2_1* gl = functionsOf(m_context);
  if (!gl)
    return;
  gl->glDisable(GL_BLEND);
  gl->glDisable(GL_LINE_SMOOTH);
}

}  // namespace GraphicsVector
}  // namespace KT
