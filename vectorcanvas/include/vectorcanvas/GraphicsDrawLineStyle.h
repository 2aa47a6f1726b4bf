#pragma once

#include "vectorcanvas/VectorElement.h"
#include "vectorcanvas_export.h"

#include <QColor>

class QObject;

namespace KT {
namespace GraphicsVector {

// How shapes are stroked. An instance made with the QObject* constructor
// reads the group "GraphicsDrawLineStyle" of config.ini in the default data
// folder (keys "Shape", "Color", "Width"); every instance, copies included,
// writes its values back there when it is destroyed.
class VECTORCANVAS_EXPORT GraphicsDrawLineStyle {
 public:
  // The argument is not used.
  explicit GraphicsDrawLineStyle(QObject* parent = nullptr);
  // Takes the values of `other`; reads no file.
  GraphicsDrawLineStyle(const GraphicsDrawLineStyle& other);
  GraphicsDrawLineStyle& operator=(const GraphicsDrawLineStyle& other);
  virtual ~GraphicsDrawLineStyle();

  // Back to the defaults (style 0, opaque red, width 0.25), in memory only.
  void resetDefault();

  VectorElement::Style getLineStyle() const { return m_lineStyle; }
  void setLineStyle(const VectorElement::Style& style) { m_lineStyle = style; }
  QColor getLineColor() const { return m_lineColor; }
  void setLineColor(const QColor& color) { m_lineColor = color; }
  double getLineWidth() const { return m_lineWidth; }
  void setLineWidth(double width) { m_lineWidth = width; }

 private:
  VectorElement::Style m_lineStyle;
  QColor m_lineColor;
  double m_lineWidth;
};

}  // namespace GraphicsVector
}  // namespace KT
