#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"

#include <QList>

namespace KT {
namespace GraphicsVector {

// The base of the shapes (draw type 0), each with its shape code.
class VECTORCANVAS_EXPORT VectorElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  // The shape codes, as stored.
  enum Type : int {
    VectorNone = 0,
    VectorLine = 1,
    VectorPolyline = 2,
    VectorArcLine = 3,  // start, a point on the arc, end
    VectorRectangle2 = 4,
    VectorRectangle3 = 5,
    VectorRound3 = 6,  // the circle through three points
    VectorRound2 = 7,  // two points as a diameter
    VectorRoundR = 8,  // the centre, then a point on the circle
  };
  // The stroke style code of the line style, stored as an int.
  enum Style : int {};

  explicit VectorElement(Type type = VectorNone, QObject* parent = nullptr);
  ~VectorElement() override;

  Type getElementType() const { return m_elementType; }
  // Whether the element still takes further points from the mouse.
  void setAcceptAppend(bool state) { m_acceptAppend = state; }
  bool isAcceptAppend() const { return m_acceptAppend; }
  // The element's key points; none here.
  virtual QList<Vector3Tpl<double>> getKPoints3D();

  void draw(vkGLDrawContext& context) override;

 private:
  Type m_elementType;
  bool m_acceptAppend = true;
};

}  // namespace GraphicsVector
}  // namespace KT
