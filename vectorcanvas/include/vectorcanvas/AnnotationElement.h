#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"

namespace KT {
namespace GraphicsVector {

// The base of the measurement annotations (draw type 1), each with its
// annotation code.
class VECTORCANVAS_EXPORT AnnotationElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  explicit AnnotationElement(MarkType type = MarkNone, QObject* parent = nullptr);
  ~AnnotationElement() override;

  MarkType getMarkType() const { return m_markType; }
  // Whether the annotation still takes further points from the mouse.
  void setAcceptAppend(bool state) { m_acceptAppend = state; }
  bool isAcceptAppend() const { return m_acceptAppend; }

  void draw(vkGLDrawContext& context) override;

 private:
  MarkType m_markType;
  bool m_acceptAppend = true;
};

}  // namespace GraphicsVector
}  // namespace KT
