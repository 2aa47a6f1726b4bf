/*
 * Reads the file in one pass: regions collect in a list under the continent read last, and the
 * list is stored when the next heading arrives.
 */
#include "presets/ContinentCatalogue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>

#include "coordinates/DataFolder.h"

namespace KT::Widgets {

QMap<QString, QStringList> readContinentRegions() {
  static const char* const context = "KT::Widgets::RtkCoordinateConversionPrivate";
  QMap<QString, QStringList> catalogue;
  QFile file(algorithmConfigurationFolder() + QStringLiteral("/World_Countries.csv"));
  if (!file.exists()) return catalogue;
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qDebug() << "Failed to open file:" << file.errorString();
    return catalogue;
  }
  QString continent;
  QStringList regions;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.endsWith(QLatin1String(",,"))) {
      // chopped(2) drops the two commas, so "Asia,," is looked up as "Asia"; a name with no
      // translation comes back unchanged.
      const QString name = QCoreApplication::translate(context, line.chopped(2).toUtf8().constData());
      if (!continent.isEmpty()) {
        catalogue.insert(continent, regions);
        regions.clear();
      }
      continent = name;
    } else {
      const QString region = line.split(QLatin1Char(','), Qt::KeepEmptyParts).last();
      regions << QCoreApplication::translate(context, region.toUtf8().constData());
    }
  }
  // No heading follows the last continent, so this insert stores it. A continent listed twice
  // keeps just its later list.
  catalogue.insert(continent, regions);
  return catalogue;
}

}  // namespace KT::Widgets
