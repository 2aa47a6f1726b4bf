/*
 * Wraps one SQLite connection of Qt for the length of an operation and supplies the table names
 * and identifying text. A failed open is reported through ok_ and error_, not thrown.
 */
#include "ZephrinDb.h"

#include <QSqlError>

#include <atomic>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"

namespace ht_zephrin::detail {

namespace {
// Qt keeps connections by name, and adding a name twice replaces the first, so each gets its own
// number.
std::atomic<unsigned long long> next_connection{0};
}

Connection::Connection(const std::filesystem::path& file, bool read_only)
    : name_(QStringLiteral("ht_zephrin_%1").arg(next_connection.fetch_add(1))) {
  db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
  if (!db_.isValid()) {
    error_ = "the SQLite driver of Qt is not available";
    return;
  }
  db_.setDatabaseName(QString::fromStdString(ql::common::pathToUtf8(file)));
  if (read_only) db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
  ok_ = db_.open();
  if (!ok_) error_ = db_.lastError().text().toStdString();
}

Connection::~Connection() {
  if (db_.isValid()) db_.close();
  // Qt expects no handle to remain when a connection name is removed.
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(name_);
}

const _HT_ZEPHRIN_TABLE& tables() {
  static const _HT_ZEPHRIN_TABLE names;
  return names;
}

std::string file_identifier() { return ql::common::productSetting(ql::common::settings::kZephrinFileIdentifier); }

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace ht_zephrin::detail
