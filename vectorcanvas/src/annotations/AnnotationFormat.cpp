// The annotation base's marking style and the label numbers with units.
#include "vectorcanvas/AnnotationElement.h"

#include <QChar>

namespace KT {
namespace GraphicsVector {

namespace {

struct UnitRow {
  const char* text;
  double lengthFactor;
  double areaFactor;
};

// Unit codes of the marking style. The area factors are the squares of the
// length factors as rounded here (the mile squares 0.000621).
constexpr UnitRow kUnits[] = {
    {"m", 1.0, 1.0},
    {"dm", 10.0, 100.0},
    {"cm", 100.0, 10000.0},
    {"mm", 1000.0, 1000000.0},
    {"km", 0.001, 0.000001},
    {"mile", 0.000621, 3.85641e-7},
    {"ft", 3.280839, 10.76391},
    {"in", 39.370078, 1550.0031},
};

// Codes outside the table format in metres.
const UnitRow& unitRow(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof(kUnits) / sizeof(kUnits[0]))) return kUnits[0];
  return kUnits[code];
}

QString formatWithUnit(const GraphicsDrawMarkingStyle& style, double value, double factor, const QString& unit) {
  const QString number = QString::number(value * factor, 'f', style.getPrecision());
  if (!style.isShowUnit()) return number;
  return number + QStringLiteral(" %1").arg(unit);
}

}  // namespace

bool AnnotationElement::updateGraphicsMarkingStyle(std::shared_ptr<GraphicsDrawMarkingStyle> style) {
  if (!style) return false;
  m_markingStyle.setShowContent(style->isShowContent());
  m_markingStyle.setShowUnit(style->isShowUnit());
  m_markingStyle.setFontColor(style->getFontColor());
  m_markingStyle.setMarkingColor(style->getMarkingColor());
  m_markingStyle.setFontSize(style->getFontSize());
  m_markingStyle.setPrecision(style->getPrecision());
  m_markingStyle.setUnit(style->getUnit());
  return true;
}

QString AnnotationElement::transformFormatLPrecisionUnit(double metres) const {
  const UnitRow& row = unitRow(m_markingStyle.getUnit());
  return formatWithUnit(m_markingStyle, metres, row.lengthFactor, QString::fromLatin1(row.text));
}

QString AnnotationElement::transformFormatAearPrecisionUnit(double squareMetres) const {
  const UnitRow& row = unitRow(m_markingStyle.getUnit());
  return formatWithUnit(m_markingStyle, squareMetres, row.areaFactor,
                        QString::fromLatin1(row.text) + QChar(0x00B2));
}

int AnnotationElement::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& /*position*/,
                                                         Vector3Tpl<double>& /*adsorbed*/,
                                                         std::shared_ptr<GraphicsDrawObject> /*object*/) {
  return -1;
}

}  // namespace GraphicsVector
}  // namespace KT
