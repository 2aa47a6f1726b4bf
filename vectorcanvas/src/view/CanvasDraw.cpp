// The drawing's pass: the global line style onto the shapes, the marking
// style onto the annotations, every visible object, and the box of the
// highlighted drawing in the 3-D pass.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkColor.h"
#include "vkGLDrawContext.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

namespace KT {
namespace GraphicsVector {

void VectorCanvas::draw(vkGLDrawContext& context) {
  if (!isEnabled() || !isVisible() || !(context.drawingFlags & vkGLDrawContext::DRAW_FOREGROUND) ||
      !context.qGLContext)
    return;
  QOpenGLFunctions_2_1* gl = context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>();
  if (!gl)
    return;

  gl->glEnable(GL_BLEND);
  gl->glEnable(GL_LINE_SMOOTH);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);

  const std::shared_ptr<GraphicsVectorAdapter> adapter = GraphicsVectorAdapter::instance();
  for (const auto& object : m_graphics) {
    if (!object)
      continue;
    if (!object->isDrawOwn() && object->isGraphicsDrawType(GraphicsDrawVector)) {
      // The style is applied only while the adapter still holds it.
      if (const std::shared_ptr<GraphicsDrawLineStyle> style = adapter->getContextGraphicsDrawLineStyle().lock()) {
        if (auto shape = std::dynamic_pointer_cast<VectorElement>(object)) {
          shape->setLineColor(style->getLineColor());
          shape->setStyle(style->getLineStyle());
          shape->setWidth(static_cast<float>(adapter->getGraphicVectorElementWidth()));
        }
      }
    }
    if (!object->isDrawOwn() && object->isGraphicsDrawType(GraphicsDrawAnnotation)) {
      // A finished annotation hides while the style hides contents; one
      // still being drawn stays.
      if (const std::shared_ptr<GraphicsDrawMarkingStyle> style = adapter->getContextGraphicsDrawMarkingStyle().lock()) {
        if (auto annotation = std::dynamic_pointer_cast<AnnotationElement>(object)) {
          annotation->updateGraphicsMarkingStyle(style);
          annotation->setVisible(style->isShowContent() || !annotation->isCompleteGraphics());
        }
      }
    }
    if (object->isVisiable())
      object->draw(context);
  }

  gl->glDisable(GL_BLEND);
  gl->glDisable(GL_LINE_SMOOTH);

  if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && isSelected()) {
    gl->glPushAttrib(GL_LINE_BIT);
    gl->glLineWidth(2.0f);
    getDisplayBB_recursive(true, getDisplay()).draw(context, vkColor::Rgb(255, 255, 0));
    gl->glPopAttrib();
  }
}

}  // namespace GraphicsVector
}  // namespace KT
