/*
 * Collects sub-files by kind and stores them together in one new SQLite file. Adding checks the
 * kind and queues the file; the database work waits for write, which fills a temporary file inside
 * one transaction, commits it and then renames it to the requested path. Content is cut into
 * parts, each a row in the file info table and a row in the file data table under the same id. As
 * write is const and leaves the queue alone, one writer can write several times.
 */
#include "ht_zephrin/HtZephrinWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "ZephrinDb.h"
#include "ht_zephrin/HtZephrinFileKinds.h"

namespace ht_zephrin {

using detail::Connection;
using detail::q;
using detail::tables;

HtZephrinWriter::HtZephrinWriter(std::string product_type, std::string serial_number)
    : product_type_(std::move(product_type)), serial_number_(std::move(serial_number)) {}

bool HtZephrinWriter::add(SubFile file) {
  if (!is_file_kind(file.kind)) return false;
  files_.push_back(std::move(file));
  return true;
}

bool HtZephrinWriter::add_file(const std::string& kind, const std::filesystem::path& source) {
  std::ifstream in(source, std::ios::binary);
  std::error_code ec;
  // An open stream alone does not prove a usable source, as some platforms let a folder be opened
  // for reading.
  if (!in || !std::filesystem::is_regular_file(source, ec)) return false;
  // The bytes stay empty and the path is kept, which is how write_tables later knows to read this
  // content from disk.
  SubFile f{kind, source.filename().u8string(), {}, source};
  return add(std::move(f));
}

namespace {

bool exec(QSqlQuery& query, std::string* error) {
  if (query.exec()) return true;
  if (error) *error = query.lastError().text().toStdString();
  return false;
}

bool run(QSqlDatabase& db, const std::string& sql, std::string* error) {
  QSqlQuery query(db);
  query.prepare(q(sql));
  return exec(query, error);
}

// Expects an open transaction and leaves commit or rollback to the caller. It returns at the first
// failing step, when some rows may already be inserted.
bool write_tables(QSqlDatabase& db, const std::string& product_type, const std::string& sn,
                  const std::vector<SubFile>& files, std::size_t max_part, std::string* error) {
  const auto& t = tables();
  const auto& fi = t.file_info;
  const auto& fd = t.file_data;
  const std::string schema[] = {
      "CREATE TABLE " + t.info.table_name + " (" + t.info.col_product_type + " TEXT, " + t.info.col_sn + " TEXT)",
      "CREATE TABLE " + t.log.table_name + " (" + t.log.col_step_index + " INTEGER, " + t.log.col_time + " TEXT, " +
          t.log.col_description + " TEXT)",
      "CREATE TABLE " + fi.table_name + " (" + fi.col_id + " INTEGER PRIMARY KEY, " + fi.col_name + " TEXT, " +
          fi.col_encode_start_time + " TEXT, " + fi.col_encode_end_time + " TEXT, " + fi.col_part_index +
          " INTEGER, " + fi.col_part_sum + " INTEGER, " + fi.col_encode_status + " INTEGER, " + fi.col_version +
          " TEXT, " + fi.col_encrypt_status + " INTEGER, " + fi.col_description + " TEXT, " + fi.col_type +
          " TEXT, " + fi.col_byte_len + " INTEGER)",
      "CREATE TABLE " + fd.table_name + " (" + fd.col_id + " INTEGER PRIMARY KEY, " + fd.col_data + " BLOB)",
      std::string("CREATE TABLE ") + detail::kImageInfoTable +
          " (ID INTEGER PRIMARY KEY, NAME TEXT, ENCODE_START_TIME TEXT, ENCODE_END_TIME TEXT, CAM_LOCATION TEXT, "
          "CAM_INFO TEXT, BYTE_LEN INTEGER)",
      std::string("CREATE TABLE ") + detail::kImageDataTable + " (ID INTEGER PRIMARY KEY, DATA BLOB)",
  };
  for (const std::string& sql : schema) {
    if (!run(db, sql, error)) return false;
  }
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);

  QSqlQuery info(db);
  info.prepare(q("INSERT INTO " + t.info.table_name + " VALUES (?, ?)"));
  info.addBindValue(q(product_type));
  info.addBindValue(q(sn));
  if (!exec(info, error)) return false;

  QSqlQuery log(db);
  log.prepare(q("INSERT INTO " + t.log.table_name + " VALUES (?, ?, ?)"));
  log.addBindValue(0);
  log.addBindValue(now);
  log.addBindValue(q(detail::file_identifier()));
  if (!exec(log, error)) return false;

  // Runs on across files and parts, so it is unique in both tables and joins a part's info row to
  // its data row.
  qlonglong id = 1;
  QByteArray buffer;  // one part of a file read from disk, reused
  for (const SubFile& file : files) {
    std::ifstream in;
    std::size_t size = file.bytes.size();
    if (!file.source.empty()) {
      std::error_code ec;
      // The size is taken now, not when the file was added, so a source that vanished in between
      // fails here.
      const auto on_disk = std::filesystem::file_size(file.source, ec);
      in.open(file.source, std::ios::binary);
      if (ec || !in) {
        if (error) *error = "cannot read " + file.source.u8string();
        return false;
      }
      size = static_cast<std::size_t>(on_disk);
    }
    // Rounds up: 1000 bytes in parts of 64 give 1063 / 64 = 16 parts. An empty file gives 63 / 64
    // = 0, raised to 1 so that it still gets a row and its kind can be found.
    const std::size_t part_sum = std::max<std::size_t>(1, (size + max_part - 1) / max_part);
    for (std::size_t part = 0; part < part_sum; ++part, ++id) {
      const std::size_t begin = part * max_part;
      // The last part takes the rest: for 1000 bytes, part 15 begins at 960 and holds min(64, 40)
      // = 40 bytes.
      const std::size_t len = std::min(max_part, size - std::min(size, begin));
      if (!file.source.empty()) {
        buffer.resize(static_cast<int>(len));
        // Parts are read in ascending order from one stream, so no seek is needed. A source that
        // shrank after its size was taken makes the read fall short.
        if (len > 0 && !in.read(buffer.data(), static_cast<std::streamsize>(len))) {
          if (error) *error = "cannot read " + file.source.u8string() + " (it changed while being stored)";
          return false;
        }
      }
      QSqlQuery row(db);
      row.prepare(q("INSERT INTO " + fi.table_name + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
      // The INSERT names no columns, so these values must stay in the column order of the CREATE
      // TABLE statement above.
      for (const QVariant& v :
           {QVariant(id), QVariant(q(file.name)), QVariant(now), QVariant(now), QVariant(qlonglong(part)),
            QVariant(qlonglong(part_sum)), QVariant(1), QVariant(QStringLiteral("1")), QVariant(0),
            QVariant(QString()), QVariant(q(file.kind)), QVariant(qlonglong(len))}) {
        row.addBindValue(v);
      }
      if (!exec(row, error)) return false;
      QSqlQuery data(db);
      data.prepare(q("INSERT INTO " + fd.table_name + " VALUES (?, ?)"));
      data.addBindValue(id);
      data.addBindValue(file.source.empty()
                            ? QByteArray(file.bytes.data() + std::min(size, begin), static_cast<int>(len))
                            : buffer);
      if (!exec(data, error)) return false;
    }
  }
  return true;
}

}  // namespace

bool HtZephrinWriter::write(const std::filesystem::path& path, std::string* error) const {
  std::filesystem::path tmp = path;
  // Extending the file name keeps the temporary file in the target's folder, so the rename need
  // not cross file systems.
  tmp += ".writing";
  std::error_code ec;
  // A leftover from an interrupted write would already hold the tables, and CREATE TABLE would
  // fail on it.
  std::filesystem::remove(tmp, ec);
  bool good = false;
  {
    // The enclosing block ends the connection before the file is renamed or removed, which matters
    // where an open file cannot be moved.
    Connection c(tmp, false);
    if (!c.ok()) {
      if (error) *error = c.error();
    } else if (!c.db().transaction()) {
      if (error) *error = "cannot start a transaction";
    } else {
      good = write_tables(c.db(), product_type_, serial_number_, files_, max_part_bytes_, error);
      if (good) {
        good = c.db().commit();
        if (!good && error) *error = c.db().lastError().text().toStdString();
      } else {
        c.db().rollback();
      }
    }
  }
  if (good) {
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      good = false;
      if (error) *error = ec.message();
    }
  }
  if (!good) std::filesystem::remove(tmp, ec);
  return good;
}

}  // namespace ht_zephrin
