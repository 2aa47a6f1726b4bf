// The part files of the registration's work folder: the container written
// for decoding, the RTK text read as geodetic points and written back with
// the converted points, and the check for the parts the pipeline needs.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>
#include <QtCore/QtDebug>

#include "common/SafeWorkFolder.h"
#include "common/Utf8Path.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "qldata_codec/Qldata_pack.h"

namespace KT::Widgets {
namespace {

// Radians to degrees as the RTK text has always been read.
constexpr double kDegreesPerRadian = 57.29577951308232;

QStringList readTrimmedLines(QFile& file) {
  QStringList lines;
  QTextStream stream(&file);
  stream.setCodec("UTF-8");
  while (!stream.atEnd()) lines << stream.readLine().trimmed();
  return lines;
}

}  // namespace

bool RtkCoordinateConversionPrivate::encodeQldataForDecoding(Qldata_pack* container, const QString& folder) {
  if (container == nullptr) return false;
  // An empty folder text would put the container at "/decode.qldata" and
  // empty the root: such folders are refused before anything is deleted.
  if (!ql::common::isSafeWorkFolder(ql::common::pathFromUtf8(folder.toStdString()))) {
    qDebug().noquote() << QStringLiteral("Refusing to empty the work folder \"%1\".").arg(folder);
    return false;
  }
  QDir dir(folder);
  if (dir.exists()) {
    for (const QString& name : dir.entryList(QDir::Files, QDir::Unsorted)) {
      if (!dir.remove(name)) qDebug().noquote() << QStringLiteral("Cannot remove %1").arg(dir.filePath(name));
    }
  }
  const std::wstring output = ql::common::utf8ToWide((folder + QStringLiteral("/decode.qldata")).toStdString());
  return container->encode_to_qldata(output, ql::common::utf8ToWide(folder.toStdString()));
}

std::vector<BLHCoordinate> RtkCoordinateConversionPrivate::convertRTKdataToCoordinateFormat(
    const QString& path) const {
  std::vector<BLHCoordinate> points;
  QFile file(path);
  if (!file.exists()) return points;
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qDebug() << "Cannot open file for reading:" << file.errorString();
    return points;
  }
  const QStringList lines = readTrimmedLines(file);
  file.close();

  for (const QString& line : lines) {
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = parts.size() >= 11;
    double latitude = 0.0, longitude = 0.0, height = 0.0, heightAddend = 0.0;
    if (ok) {
      // A field that is no number would give a point at zero; the line is
      // skipped like a short one instead.
      bool okLat = false, okLon = false, okHeight = false, okAddend = false;
      latitude = parts[4].toDouble(&okLat);
      longitude = parts[5].toDouble(&okLon);
      height = parts[6].toDouble(&okHeight);
      heightAddend = parts[10].toDouble(&okAddend);
      ok = okLat && okLon && okHeight && okAddend;
    }
    if (!ok) {
      qCritical().noquote() << "rtkText vonvert error" << line;
      continue;
    }
    points.push_back({longitude * kDegreesPerRadian, latitude * kDegreesPerRadian, height + heightAddend});
  }
  return points;
}

bool RtkCoordinateConversionPrivate::writeConvertedCoordinates(const QString& path,
                                                               const std::vector<ENUCoordinate>& points) const {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite | QIODevice::Text | QIODevice::ExistingOnly)) return false;
  QStringList lines = readTrimmedLines(file);
  file.close();
  // Every line, an empty one too, takes the point of its index.
  if (static_cast<std::size_t>(lines.size()) > points.size()) {
    qDebug().noquote() << QStringLiteral("%1 holds %2 lines for %3 converted points; left unchanged.")
                              .arg(path)
                              .arg(lines.size())
                              .arg(points.size());
    return false;
  }
  QString text;
  for (int i = 0; i < lines.size(); ++i) {
    QStringList fields = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const ENUCoordinate& p = points[static_cast<std::size_t>(i)];
    const double values[3] = {p.east, p.north, p.up};
    for (int f = 1; f <= 3 && f < fields.size(); ++f) fields[f] = QString::number(values[f - 1], 'g', 15);
    text += fields.join(QLatin1Char(' '));
    text += QLatin1Char('\n');
  }
  // The new text replaces the old one only once it is written whole.
  QSaveFile output(path);
  if (!output.open(QIODevice::WriteOnly)) return false;
  output.write(text.toUtf8());
  return output.commit();
}

bool RtkCoordinateConversionPrivate::hasAllFiles(const QString& folder, const QStringList& names) const {
  // An empty text would list the current folder.
  if (folder.isEmpty()) return false;
  const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Unsorted);
  if (files.isEmpty()) return false;
  for (const QString& name : names)
    if (!files.contains(name, Qt::CaseSensitive)) return false;
  return true;
}

}  // namespace KT::Widgets
