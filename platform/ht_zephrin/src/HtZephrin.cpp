/*
 * Opens a device data file, which is an SQLite database, and copies its sub-files out to disk. The
 * constructor checks the file's header and its identifying log entry, then keeps only the path and
 * some state flags, not a connection. decode_for_slam lists the kinds held and calls
 * get_regular_file for each one the run reads; that method checks the part rows first and then
 * joins their data into one file. Both need a successful open and refuse after close, which drops
 * file_handle.
 */
#include "ht_zephrin/HtZephrin.h"

#include <QByteArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "ZephrinDb.h"
#include "common/Utf8Path.h"
#include "ht_zephrin/HtZephrinFileKinds.h"

using ht_zephrin::detail::Connection;
using ht_zephrin::detail::q;
using ht_zephrin::detail::tables;

namespace {

// One row of the file-info table, without its data: id finds the data row, index is the part's
// place from 0, sum the number of parts the sub-file was stored in, byte_len the length its data
// must have.
struct PartRow {
  qlonglong id = 0;
  qlonglong index = 0;
  qlonglong sum = 0;
  qlonglong byte_len = 0;
};

void log_warn(const std::shared_ptr<spdlog::logger>& logger, const std::string& text) {
  if (logger) logger->warn(text);
}

// Joins bytes with the most significant first: 0x10 0x00 gives 0x1000 = 4096. count may be at most
// 4, or the leading bytes are shifted out.
std::uint32_t big_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Why a file is no whole database (empty, no database header, or shorter
// than its own header says), or empty text. The header gives the page size
// (offset 16) and the page count (offset 28), the count being valid when the
// number at offset 92 equals the change counter at offset 24. SQLite itself
// reads a cut file up to the first missing page, so a cut recording could
// otherwise pass for a whole one, or fail with a bare database error.
std::string database_file_problem(const std::filesystem::path& path) {
  static const char kSignature[] = "SQLite format 3";  // 16 bytes with its NUL
  std::ifstream in(path, std::ios::binary);
  unsigned char header[100] = {};
  // A file shorter than the header makes this read fail, but gcount still tells how much arrived.
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return "the file is empty";
  // Only the bytes that arrived are compared, so a 10-byte stump of a real database is reported as
  // cut short below and not as a foreign file.
  if (std::memcmp(header, kSignature, std::min<std::size_t>(got, sizeof kSignature)) != 0)
    return "not a device data file (no database header)";
  if (got < sizeof header) return "cut short: the file ends inside its header (" + std::to_string(got) + " bytes)";
  std::uint64_t page_size = big_endian(header + 16, 2);
  // 65536 does not fit the two-byte field, so the SQLite format stores it as 1.
  if (page_size == 1) page_size = 65536;
  const std::uint64_t pages = big_endian(header + 28, 4);
  // Without a valid page count the length can't be judged; the file passes here and the query in
  // open() decides.
  if (pages == 0 || big_endian(header + 92, 4) != big_endian(header + 24, 4)) return {};
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  // Only a shorter file is a problem. With 4096-byte pages and a count of 10, 40960 bytes or more
  // pass and 40000 are reported as cut short.
  if (ec || bytes >= page_size * pages) return {};
  return "cut short: the file holds " + std::to_string(bytes) + " of the " + std::to_string(page_size * pages) +
         " bytes its header gives";
}

}  // namespace

// The logger must be set before open(), since a failure is logged here. Callers learn of that
// failure from opened and open_error.
HtZephrin::HtZephrin(const std::filesystem::path& file, HT_ZEPHRIN_OPEN_MODE mode,
                     const std::filesystem::path& work_path_in, std::shared_ptr<spdlog::logger> logger_in)
    : open_mode(mode), work_path(ql::common::pathToWide(work_path_in)) {
  clear();
  if (logger_in) {
    logger = std::move(logger_in);
  } else {
    init_log();
  }
  // Must come before open(), which sets it to 1 on success.
  close_pending = 0;
  opened = open(file);
  if (!opened && logger) logger->warn("{} open fail: {}", path_to_string(file), open_error);
}

// A copy takes over close_pending and shares the handle, but close() resets only the object it is
// called on. Each copy of an open object therefore needs its own close(), or its destructor logs
// the error.
HtZephrin::HtZephrin(const HtZephrin& other) = default;
HtZephrin& HtZephrin::operator=(const HtZephrin& other) = default;

HtZephrin::~HtZephrin() {
  if (close_pending && logger) {
    logger->error("Check codes to call close function when finish use current file --- > {}",
                  path_to_string(ql::common::pathFromWide(file_path)));
  }
}

// Resets the file fields only; open_mode and work_path, already set by the constructor's
// initialiser list, must survive it.
void HtZephrin::clear() {
  opened = false;
  file_state = 0;
  file_handle.reset();
  file_name.clear();
  file_path.clear();
}

void HtZephrin::init_log() {
  try {
    logger = spdlog::get("ht_zephrin");
    if (!logger) {
      logger = std::make_shared<spdlog::logger>("ht_zephrin", std::make_shared<spdlog::sinks::stderr_sink_mt>());
      // Throws when the name is already registered, which can happen if another thread gets in
      // after the lookup above.
      spdlog::register_logger(logger);
    }
  } catch (const std::exception&) {
    // Another object registered it in the meantime.
    logger = spdlog::get("ht_zephrin");
  }
}

std::string HtZephrin::path_to_string(const std::filesystem::path& path) const {
  return ql::common::pathToUtf8(path);
}

// Runs the checks from cheap to costly and sets the file fields only after the last one, so a
// failed open leaves them cleared and close_pending at 0.
bool HtZephrin::open(const std::filesystem::path& path) {
  open_error.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    open_error = std::filesystem::exists(path, ec) ? "not a regular file" : "no such file";
    return false;
  }
  open_error = database_file_problem(path);
  if (!open_error.empty()) return false;
  {
    // The query is declared after the connection and so destroyed before it, as Qt needs queries
    // gone before their connection is removed.
    Connection c(path, true);
    if (!c.ok()) {
      open_error = "not readable as a device data file: " + c.error();
      return false;
    }
    const auto& log = tables().log;
    QSqlQuery query(c.db());
    query.prepare(q("SELECT " + log.col_description + " FROM " + log.table_name + " WHERE " + log.col_step_index +
                    " = 0"));
    if (!query.exec()) {
      open_error = "not readable as a device data file: " + query.lastError().text().toStdString();
      return false;
    }
    // Any SQLite database gets this far if it has a matching log table; the text at step 0 is what
    // marks a device data file.
    if (!query.next() || query.value(0).toString().toStdString() != ht_zephrin::detail::file_identifier()) {
      open_error = "not a device data file (no identifying log entry)";
      return false;
    }
  }
  file_path = ql::common::pathToWide(path);
  file_name = ql::common::pathToWide(path.filename());
  // Holds just the path; the extraction methods test only whether it is set and take the path from
  // file_path.
  file_handle = std::make_shared<std::filesystem::path>(path);
  file_state = 1;
  close_pending = 1;
  return true;
}

// opened keeps its value, so the reset handle is what makes later extraction calls refuse. A
// second call changes nothing.
int HtZephrin::close() {
  close_pending = 0;
  file_state = 0;
  file_handle.reset();
  return 0;
}

bool HtZephrin::get_regular_file(const std::filesystem::path& destination, const std::string& kind) {
  if (!opened || !file_handle) {
    log_warn(logger, "get_regular_file: no open file");
    return false;
  }
  const auto& fi = tables().file_info;
  const auto& fd = tables().file_data;
  Connection c(ql::common::pathFromWide(file_path), true);
  if (!c.ok()) {
    log_warn(logger, "get_regular_file: " + c.error());
    return false;
  }
  // Rows are collected and checked before any data is read, so an incomplete sub-file is refused
  // without touching the disk.
  std::vector<PartRow> parts;
  {
    QSqlQuery query(c.db());
    query.prepare(q("SELECT " + fi.col_id + ", " + fi.col_part_index + ", " + fi.col_part_sum + ", " +
                    fi.col_byte_len + " FROM " + fi.table_name + " WHERE " + fi.col_type + " = ? ORDER BY " +
                    fi.col_part_index));
    query.addBindValue(q(kind));
    if (!query.exec()) return false;
    while (query.next()) {
      parts.push_back({query.value(0).toLongLong(), query.value(1).toLongLong(), query.value(2).toLongLong(),
                       query.value(3).toLongLong()});
    }
  }
  if (parts.empty()) {
    log_warn(logger, "get_regular_file: no " + kind + " in " + path_to_string(ql::common::pathFromWide(file_path)));
    return false;
  }
  // The parts must be 0 .. PART_SUM-1, each once, all naming the same sum.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Rows are sorted by index, so position and index must agree: 0, 1, 1 fails at i = 2. A
    // missing last part leaves 0, 1 in order, but their sum of 3 differs from the 2 rows found.
    if (parts[i].index != static_cast<qlonglong>(i) || parts[i].sum != static_cast<qlonglong>(parts.size())) {
      log_warn(logger, "get_regular_file: parts of " + kind + " incomplete");
      return false;
    }
  }

  // The temporary file lies beside the destination, so the rename stays within one file system and
  // an existing destination is replaced only by a complete file.
  std::filesystem::path tmp = destination;
  tmp += ".part";
  bool good = true;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    good = static_cast<bool>(out);
    for (const PartRow& part : parts) {
      if (!good) break;
      // Data is fetched one part at a time, so memory use follows the largest part and not the
      // whole sub-file.
      QSqlQuery query(c.db());
      query.prepare(q("SELECT " + fd.col_data + " FROM " + fd.table_name + " WHERE " + fd.col_id + " = ?"));
      query.addBindValue(part.id);
      if (!query.exec() || !query.next()) {
        good = false;
        break;
      }
      const QByteArray data = query.value(0).toByteArray();
      if (data.size() != part.byte_len) {
        log_warn(logger, "get_regular_file: part of " + kind + " has a wrong length");
        good = false;
        break;
      }
      out.write(data.constData(), data.size());
      good = static_cast<bool>(out);
    }
    // Closing flushes the buffer, and a full disk may show only then, so the stream is tested once
    // more before the rename.
    out.close();
    good = good && !out.fail();
  }
  std::error_code ec;
  if (good) std::filesystem::rename(tmp, destination, ec);
  if (!good || ec) {
    // Reuses ec, which is fine only because the rename result has already been tested.
    std::filesystem::remove(tmp, ec);
    log_warn(logger, "get_regular_file: cannot write " + path_to_string(destination));
    return false;
  }
  return true;
}

int HtZephrin::decode_for_slam(const std::filesystem::path& path) {
  if (!opened || !file_handle) return -1;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The folder itself is tested, not the result of create_directories, which also returns false
  // for a folder that already exists.
  if (!std::filesystem::is_directory(path, ec)) {
    log_warn(logger, "decode_for_slam: cannot make " + path_to_string(path));
    return -1;
  }
  // Tells an absent kind, which is skipped, from a damaged one, which ends the run with -1;
  // get_regular_file returns false for both. The block closes this connection before that method
  // opens its own.
  std::vector<std::string> held;
  {
    const auto& fi = tables().file_info;
    Connection c(ql::common::pathFromWide(file_path), true);
    if (!c.ok()) return -1;
    QSqlQuery query(c.db());
    query.prepare(q("SELECT DISTINCT " + fi.col_type + " FROM " + fi.table_name));
    if (!query.exec()) return -1;
    while (query.next()) held.push_back(query.value(0).toString().toStdString());
  }
  int written = 0;
  // Goes through the known kinds in their fixed order, so an unknown kind in the file is ignored.
  // On a failure, files written earlier in the loop stay in the folder.
  for (const std::string& kind : ht_zephrin::file_kinds()) {
    const std::string name = ht_zephrin::slam_file_name(kind);
    if (name.empty() || std::find(held.begin(), held.end(), kind) == held.end()) continue;
    // Output names come from the kind alone, never from the file's contents.
    if (!get_regular_file(path / name, kind)) return -1;
    ++written;
  }
  return written;
}
