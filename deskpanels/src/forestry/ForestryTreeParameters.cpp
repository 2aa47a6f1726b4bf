/*
 * Keeps one list of numbers per collection method in an INI file, as a single comma-separated
 * text. Loading and storing open the file anew on each call, and the method picks a name that
 * serves as both group and key.
 */
#include "forestry/ForestryTreeParameters.h"

#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtCore/QtDebug>

#include "deskutils/ICore.h"

namespace KT {
namespace Widgets {
namespace forestry {

// Any method other than 0 counts as vehicle-mounted.
QString parameterGroup(int method) {
  return method == 0 ? QStringLiteral("ForestryTreeDivision-Hand") : QStringLiteral("ForestryTreeDivision-Car");
}

QString defaultParameterText(int method) {
  return method == 0 ? QStringLiteral("10,1,2,75,105,0.4") : QStringLiteral("20,1,2.5,60,120,0.4");
}

QString configFilePath() { return KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"); }

std::vector<double> parseParameters(const QString& text) {
  std::vector<double> values;
  // An empty text still has one part and gives a single 0, so callers must check the length.
  for (const QString& part : text.split(QLatin1Char(','))) values.push_back(static_cast<double>(part.toFloat()));
  return values;
}

QString formatParameters(const std::vector<double>& values) {
  QStringList parts;
  for (double v : values) parts << QString::number(v, 'g', 6);
  return parts.join(QLatin1Char(','));
}

std::vector<double> loadParameters(int method) {
  QSettings settings(configFilePath(), QSettings::IniFormat);
  const QString group = parameterGroup(method);
  settings.beginGroup(group);
  // QSettings quotes a text with commas when it writes it. Without the quotes it would read a
  // string list, whose toString() is empty.
  return parseParameters(settings.value(group, defaultParameterText(method)).toString());
}

bool storeParameters(int method, const std::vector<double>& values) {
  const QString path = configFilePath();
  QSettings settings(path, QSettings::IniFormat);
  const QString group = parameterGroup(method);
  settings.beginGroup(group);
  settings.setValue(group, formatParameters(values));
  settings.endGroup();
  // Forces the write now; before it, status() could not tell whether the file was writable.
  settings.sync();
  if (settings.status() == QSettings::NoError) return true;
  const char* reason = settings.status() == QSettings::AccessError ? "the file cannot be written" : "format error";
  qWarning().noquote() << "Tree segmentation parameters not saved to" << path << ":" << reason;
  return false;
}

}  // namespace forestry
}  // namespace Widgets
}  // namespace KT
