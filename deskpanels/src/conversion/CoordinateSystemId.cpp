// getId: the database identifier of a coordinate system, looked up on the
// calling thread through a connection of the call's own.
#include <QtCore/QAtomicInt>
#include <QtCore/QtDebug>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>
#include <QtSql/QSqlRecord>

#include <vector>

#include "conversion/RtkCoordinateConversionPrivate.h"

namespace KT::Widgets {
namespace {

QAtomicInt g_idConnectionCounter;

}  // namespace

int RtkCoordinateConversionPrivate::getId(const QString& name) const {
  if (!coordinateDatabaseOpen_) {
    qDebug().noquote() << QStringLiteral("Database error: ") + QStringLiteral("the coordinate database is not open");
    return 0;
  }
  // Qt Sql allows a connection only on the thread that made it, and the
  // dialog's connection belongs to the GUI thread: this call makes its own,
  // read-only, and removes it again.
  const QString connection =
      QStringLiteral("RtkCoordinateConversionPrivate_getId_%1").arg(g_idConnectionCounter.fetchAndAddRelaxed(1));
  std::vector<unsigned int> ids;
  bool opened = false;
  {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    database.setDatabaseName(coordinateDatabaseFile_);
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    opened = database.open();
    if (!opened) {
      qDebug().noquote() << QStringLiteral("Database error: ") + database.lastError().text();
    } else {
      QSqlQuery query(database);
      query.prepare(QStringLiteral("SELECT id FROM coordinate_system WHERE coordinate_name = :targetName"));
      query.bindValue(QStringLiteral(":targetName"), name);
      if (!query.exec()) qDebug() << "Query execution error:" << query.lastError().text();
      const int column = query.record().indexOf(QStringLiteral("id"));
      while (query.next()) ids.push_back(query.value(column).toUInt());
    }
    database.close();
  }
  QSqlDatabase::removeDatabase(connection);
  if (!opened) return 0;
  if (ids.size() != 1) qCritical() << "One coordinate system corresponds to multiple IDs";
  return ids.empty() ? 0 : static_cast<int>(ids.front());
}

}  // namespace KT::Widgets
