// Both drawing styles and their group of config.ini.
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include "deskutils/ICore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace KT {
namespace GraphicsVector {

namespace {

// Both style classes share this one file and are kept apart by their group names.
QString settingsFile() { return KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"); }

// A stored colour as it is; other text converted, an invalid colour when it
// does not convert.
QColor colourValue(const QSettings& settings, const QString& key, const QColor& fallback) {
  // A missing key returns the fallback, which is already a QColor and leaves at the next test.
  // Text such as #ff0000 typed by hand arrives as a string and goes through convert.
  QVariant value = settings.value(key, fallback);
  if (value.userType() == QMetaType::QColor)
    return value.value<QColor>();
  if (!value.convert(QMetaType::QColor))
    return QColor();
  return value.value<QColor>();
}

// Group names as stored in the file; after a rename the values saved earlier would no longer be
// found.
const char* const kLineGroup = "GraphicsDrawLineStyle";
const char* const kMarkingGroup = "GraphicsDrawMarkingStyle";

// Defaults used by resetDefault, as red, green, blue and alpha.
const QColor kLineColor(255, 0, 0, 255);
constexpr double kLineWidth = 0.25;
const QColor kMarkingColor(255, 128, 0, 255);
const QColor kFontColor(0, 192, 0, 255);
constexpr int kFontSize = 16;
constexpr int kPrecision = 2;

}  // namespace

GraphicsDrawLineStyle::GraphicsDrawLineStyle(QObject* /*parent*/) {
  // Defaults must be set before reading, because each member serves as the fallback for its own
  // key. With no Width key the width stays 0.25.
  resetDefault();
  QSettings settings(settingsFile(), QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kLineGroup));
  m_lineStyle = static_cast<VectorElement::Style>(settings.value(QStringLiteral("Shape"), int(m_lineStyle)).toInt());
  m_lineColor = colourValue(settings, QStringLiteral("Color"), m_lineColor);
  // The fallback covers a missing key only. Text that is not a number converts to 0, not to the
  // default width.
  m_lineWidth = settings.value(QStringLiteral("Width"), m_lineWidth).toDouble();
  settings.endGroup();
}

// Takes its values from the other object and does not read the settings file.
GraphicsDrawLineStyle::GraphicsDrawLineStyle(const GraphicsDrawLineStyle& other) {
  resetDefault();
  *this = other;
}

GraphicsDrawLineStyle& GraphicsDrawLineStyle::operator=(const GraphicsDrawLineStyle& other) {
  m_lineStyle = other.m_lineStyle;
  m_lineColor = other.m_lineColor;
  m_lineWidth = other.m_lineWidth;
  return *this;
}

// Saving happens on destruction, under the same keys that the constructor reads. A copy saves as
// well, so the object destroyed last decides what the file holds.
GraphicsDrawLineStyle::~GraphicsDrawLineStyle() {
  QSettings settings(settingsFile(), QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kLineGroup));
  settings.setValue(QStringLiteral("Shape"), int(m_lineStyle));
  settings.setValue(QStringLiteral("Color"), m_lineColor);
  settings.setValue(QStringLiteral("Width"), m_lineWidth);
  settings.endGroup();
}

void GraphicsDrawLineStyle::resetDefault() {
  // Touches the members only; the file changes when the object is destroyed.
  m_lineStyle = static_cast<VectorElement::Style>(0);
  m_lineColor = kLineColor;
  m_lineWidth = kLineWidth;
}

GraphicsDrawMarkingStyle::GraphicsDrawMarkingStyle(QObject* /*parent*/) {
  // As with the line style, defaults come first so that each key missing from the file leaves its
  // member unchanged.
  resetDefault();
  QSettings settings(settingsFile(), QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kMarkingGroup));
  m_markingColor = colourValue(settings, QStringLiteral("CaptionColor"), m_markingColor);
  m_fontColor = colourValue(settings, QStringLiteral("CaptionFontColor"), m_fontColor);
  m_fontSize = settings.value(QStringLiteral("FontSize"), m_fontSize).toInt();
  m_precision = settings.value(QStringLiteral("Precise"), m_precision).toInt();
  m_unit = settings.value(QStringLiteral("Unit"), m_unit).toInt();
  // Stored text counts as false when it is empty, 0 or false, in upper or lower case, and as true
  // otherwise.
  m_showUnit = settings.value(QStringLiteral("UnitShow"), m_showUnit).toBool();
  m_showContent = settings.value(QStringLiteral("ContentShow"), m_showContent).toBool();
  settings.endGroup();
}

GraphicsDrawMarkingStyle::GraphicsDrawMarkingStyle(const GraphicsDrawMarkingStyle& other) {
  resetDefault();
  *this = other;
}

// Both objects then hold equal values, and each will write them when it is destroyed.
GraphicsDrawMarkingStyle& GraphicsDrawMarkingStyle::operator=(const GraphicsDrawMarkingStyle& other) {
  m_markingColor = other.m_markingColor;
  m_fontColor = other.m_fontColor;
  m_fontSize = other.m_fontSize;
  m_precision = other.m_precision;
  m_unit = other.m_unit;
  m_showUnit = other.m_showUnit;
  m_showContent = other.m_showContent;
  return *this;
}

// A key changed here must be changed in the constructor too, or the value is written but never
// read back. The local QSettings passes pending changes on to the file when it goes out of scope.
GraphicsDrawMarkingStyle::~GraphicsDrawMarkingStyle() {
  QSettings settings(settingsFile(), QSettings::IniFormat);
  settings.beginGroup(QLatin1String(kMarkingGroup));
  settings.setValue(QStringLiteral("CaptionColor"), m_markingColor);
  settings.setValue(QStringLiteral("CaptionFontColor"), m_fontColor);
  settings.setValue(QStringLiteral("FontSize"), m_fontSize);
  settings.setValue(QStringLiteral("Precise"), m_precision);
  settings.setValue(QStringLiteral("Unit"), m_unit);
  settings.setValue(QStringLiteral("UnitShow"), m_showUnit);
  settings.setValue(QStringLiteral("ContentShow"), m_showContent);
  settings.endGroup();
}

void GraphicsDrawMarkingStyle::resetDefault() {
  m_markingColor = kMarkingColor;
  m_fontColor = kFontColor;
  m_fontSize = kFontSize;
  m_precision = kPrecision;
  // The unit is kept as a plain number, and 0 is the starting choice.
  m_unit = 0;
  m_showUnit = true;
  m_showContent = true;
}

}  // namespace GraphicsVector
}  // namespace KT
