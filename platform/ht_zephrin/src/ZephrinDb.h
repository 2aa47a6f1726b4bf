#pragma once
// Database connection and table names shared by the reader and the writer.
#include <QSqlDatabase>
#include <QString>

#include <filesystem>
#include <string>

#include "common/HtZephrinTables.h"

namespace ht_zephrin::detail {

// One connection for the lifetime of one operation, on the calling thread.
class Connection {
 public:
  Connection(const std::filesystem::path& file, bool read_only);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return ok_; }
  QSqlDatabase& db() { return db_; }
  std::string error() const { return error_; }

 private:
  QString name_;
  QSqlDatabase db_;
  bool ok_ = false;
  std::string error_;
};

// The table description of the device data files, plus the two image tables
// that only these files carry.
const _HT_ZEPHRIN_TABLE& tables();
inline const char* kImageInfoTable = "IMAGE_INFO";
inline const char* kImageDataTable = "IMAGE_DATA";

// Identifying text stored as step 0 of the LOG table of every file.
std::string file_identifier();

QString q(const std::string& text);

}  // namespace ht_zephrin::detail
