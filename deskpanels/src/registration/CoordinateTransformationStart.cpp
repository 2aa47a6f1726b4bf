// startCoordinateTransformation: one registration run of the RTK dialog, from
// the source cloud's container to the registered, renamed result.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>
#include <QtCore/QtDebug>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>

#include <string>
#include <vector>

#include "conversion/RtkCoordinateConversionPrivate.h"
#include "coordinates/AlgorithmFileParsing.h"
#include "coordinates/DataFolder.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "platform_win/Internet.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_file_version_0.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

namespace KT::Widgets {
namespace {

// The service takes the grid objects without the catalogue's place names.
QJsonObject withoutPlaceNames(QJsonObject parameters) {
  // The object is a by-value copy, so the caller's captured parameters keep their place names. A
  // grid that is missing or not an object is skipped, as inserting it would add an empty object
  // under that key.
  for (const char* grid : {"planeGridParams", "heightGridParams", "geoidParams"}) {
    const QString key = QString::fromLatin1(grid);
    if (!parameters.value(key).isObject()) continue;
    QJsonObject object = parameters.value(key).toObject();
    object.remove(QStringLiteral("_Continent"));
    object.remove(QStringLiteral("_Region"));
    parameters.insert(key, object);
  }
  return parameters;
}

// The EPSG code of `name` in the EPSG database, 0 when the database or the
// name is missing. The name is bound as a value.
int epsgCode(const QString& name) {
  const QString file = algorithmConfigurationFolder() + QStringLiteral("/EPSG_202304231058.db");
  qDebug() << "Available drivers:" << QSqlDatabase::drivers();
  if (!QFileInfo::exists(file)) {
    qDebug() << "dbfile not find!";
    return 0;
  }
  // The connection gets a fresh name per call because a Qt SQL connection belongs to the thread
  // that made it, and the dialog's default connection must not be replaced from the job's thread.
  const QString connection = QStringLiteral("rtk_epsg_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  int code = 0;
  {
    // This block ends the life of db and query before removeDatabase below; Qt warns and breaks
    // queries when a connection is removed while still in use.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (db.open()) {
      QSqlQuery query(db);
      query.prepare(QStringLiteral("SELECT code FROM epsg WHERE name = ?"));
      query.addBindValue(name);
      if (query.exec() && query.next()) code = query.value(0).toInt();
      query.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connection);
  return code;
}

}  // namespace

// Returns 1 on success, -1 when the points can't be converted and -2 when the data or a working
// file is missing; other codes come straight from activeRtkAlgorithm.
int RtkCoordinateConversionPrivate::startCoordinateTransformation(vkHObject* source, vkHObject* target,
                                                                  const CapturedValues& captured) {
  setCoordinateDatabase(captured.databaseFile, captured.databaseOpen);
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(source);
  if (cloud == nullptr || !cloud->getQldata()) return -2;
  const QString folder = QDir::fromNativeSeparators(OrvikBasicUtil::getConfigDataDecodePath());
  if (folder.isEmpty()) return -2;
  if (!encodeQldataForDecoding(cloud->getQldata().get(), folder)) return -2;
  if (!AlgorithmFileParsing::beginParseInfoData(folder, true)) return -2;
  const QString rtkText = folder + QStringLiteral("/rtk.txt");
  if (!QFileInfo::exists(rtkText)) return -2;

  std::vector<ENUCoordinate> converted;
  bool alreadyConverted = false;
  if (captured.useRtkFile) {
    const QFileInfo chosen(captured.rtkFilePath);
    // completeSuffix counts from the first dot: "site.target.qlxrkt" gives "target.qlxrkt" and is
    // read as finished points, while "site.qlxrtk" goes to the decoder.
    if (chosen.completeSuffix() == QLatin1String("target.qlxrkt")) {
      readConvertedPointFile(captured.rtkFilePath.toUtf8().toStdString(), converted);
      alreadyConverted = true;
    } else {
      // The existing rtk.txt has to go first, otherwise the check after decoding would accept the
      // old file when the decoder wrote nothing.
      if (!QFile::remove(rtkText)) return -2;
      decode_rtk_file_version_0(rtkText.toUtf8().toStdString(), captured.rtkFilePath.toUtf8().toStdString());
      if (!QFileInfo::exists(rtkText)) return -2;
    }
  }
  if (!alreadyConverted) {
    const std::vector<BLHCoordinate> points = convertRTKdataToCoordinateFormat(rtkText);
    // Online, the service converts by name and parameters; offline, the local conversion needs an
    // EPSG code, so a name missing from the EPSG database ends with -1.
    if (ql::platform::win::InternetGetConnectedState(nullptr, 0)) {
      if (!RtkServerResult(captured.targetName, withoutPlaceNames(captured.parameters), points, converted)) return -1;
    } else {
      const int code = epsgCode(captured.targetName);
      if (code == 0) return -1;
      if (!RtklocalTrans(QByteArray::number(code).constData(), points, converted)) return -1;
    }
  }
  if (!writeConvertedCoordinates(rtkText, converted)) return -2;

  const int result = activeRtkAlgorithm(source, target, folder);
  if (result != 1) return result;

  // Without a target the source itself carries the result, so the status is written there.
  vkPointCloud* registered = vkHObjectCaster::ToPointCloud(target ? target : source);
  if (registered == nullptr || !registered->getQldata()) return -2;
  auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(
      registered->getQldata()->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  if (status == nullptr) return -2;
  // Reached after the algorithm returned 1, so a failed run leaves no target name in the status.
  status->node["post_proc"]["RTK_FUSION_COORDINATE"] = captured.targetName.toUtf8().toStdString();
  return 1;
}

}  // namespace KT::Widgets
