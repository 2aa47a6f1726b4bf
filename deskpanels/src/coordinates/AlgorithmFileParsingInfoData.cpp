// AlgorithmFileParsing::beginParseInfoData: a container split into the part
// files of the decode folder.
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtDebug>

#include <string>

#include "common/Utf8Path.h"
#include "coordinates/AlgorithmFileParsing.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "qldata_codec/Qldata_codec.h"

namespace KT::Widgets {

bool AlgorithmFileParsing::beginParseInfoData(QString path, bool withMatrix) {
  qDebug() << "decode begin!";
  path = QDir::toNativeSeparators(path);
  QString container;
  const QFileInfo info(path);
  if (info.isFile()) {
    container = path;
  } else if (info.isDir()) {
    const QStringList found = QDir(path).entryList({QStringLiteral("*.qldata")}, QDir::Files);
    if (found.size() != 1) {
      qDebug() << "qldata file Num is:" << found.size();
      return false;
    }
    container = QDir::toNativeSeparators(path + QLatin1Char('/') + found.first());
  } else {
    qDebug().noquote() << "infodataPath failed:" << path;
    return false;
  }

  // Without a project the decode folder is empty, and the parts would go to
  // the file-system root.
  const QString output = QDir::fromNativeSeparators(OrvikBasicUtil::getConfigDataDecodePath());
  if (output.isEmpty()) {
    qDebug() << "No decode folder: the container is not split.";
    return false;
  }
  const auto part = [&output](const char* name) {
    return ql::common::utf8ToWide((output + QLatin1Char('/') + QLatin1String(name)).toStdString());
  };
  const std::wstring none;
  Qldata_codec codec;
  // Outputs in the codec's order of types: 1, 2, 3, 4, 5, 6, 7, 9, 10, then
  // 11, 12, 13, 8, 14 and 15, which the registration does not use.
  codec.decode(ql::common::utf8ToWide(container.toStdString()), part("basetime.txt"), part("imu_data.txt"),
               part("rtk.txt"), part("loop_markinfo.txt"), part("markinfo.txt"), part("slam_status_log.yaml"),
               part("video_timestamp_info.txt"), withMatrix ? part("matrix.txt") : none,
               part("trajectory_info.txt"), none, none, none, none, none, none, 0);
  qDebug() << "decode endl!";
  return true;
}

}  // namespace KT::Widgets
