#pragma once

#include "vectorcanvas_export.h"

#include <QColor>

class QObject;

namespace KT {
namespace GraphicsVector {

// How measurement annotations label their values. An instance made with
// the QObject* constructor reads the group "GraphicsDrawMarkingStyle" of
// config.ini in the default data folder (keys "CaptionColor",
// "CaptionFontColor", "FontSize", "Precise", "Unit", "UnitShow",
// "ContentShow"); every instance, copies included, writes its values back
// there when it is destroyed. Setters store values unchecked.
class VECTORCANVAS_EXPORT GraphicsDrawMarkingStyle {
 public:
  // The argument is not used.
  explicit GraphicsDrawMarkingStyle(QObject* parent = nullptr);
  // Takes the values of `other`; reads no file.
  GraphicsDrawMarkingStyle(const GraphicsDrawMarkingStyle& other);
  GraphicsDrawMarkingStyle& operator=(const GraphicsDrawMarkingStyle& other);
  virtual ~GraphicsDrawMarkingStyle();

  // Back to the defaults, in memory only.
  void resetDefault();

  QColor getMarkingColor() const { return m_markingColor; }
  void setMarkingColor(const QColor& color) { m_markingColor = color; }
  QColor getFontColor() const { return m_fontColor; }
  void setFontColor(const QColor& color) { m_fontColor = color; }
  int getFontSize() const { return m_fontSize; }
  void setFontSize(const int& size) { m_fontSize = size; }
  // Decimals shown.
  int getPrecision() const { return m_precision; }
  void setPrecision(const int& precision) { m_precision = precision; }
  int getUnit() const { return m_unit; }
  void setUnit(const int& unit) { m_unit = unit; }
  bool isShowUnit() const { return m_showUnit; }
  void setShowUnit(bool state) { m_showUnit = state; }
  bool isShowContent() const { return m_showContent; }
  void setShowContent(bool state) { m_showContent = state; }

 private:
  QColor m_markingColor;
  QColor m_fontColor;
  int m_fontSize;
  int m_precision;
  int m_unit;
  bool m_showUnit;
  bool m_showContent;
};

}  // namespace GraphicsVector
}  // namespace KT
