/*
 * Wraps one libzip handle for reading. open() sets the handle and the archive's size on disk, and
 * the other methods work from these: without a handle contains() answers false, while names() and
 * read() fail with a message. read() goes from the name to an index and on to the declared sizes,
 * and decompresses only after these have passed. When names() or read() fails, the output list or
 * buffer is left empty.
 */
#include "zippackage/ZipPackage.h"

#include <zip.h>

#include <QSet>

#include <filesystem>
#include <system_error>

namespace QlZip {

namespace {

// u8path takes the bytes as UTF-8 whatever narrow encoding the platform uses, so names outside
// ASCII survive.
std::filesystem::path pathFromUtf8(const QString& path) {
  const QByteArray utf8 = path.toUtf8();
  return std::filesystem::u8path(utf8.constData(), utf8.constData() + utf8.size());
}

}  // namespace

ZipPackage::~ZipPackage() {
  if (zip_) zip_discard(zip_);
}

bool ZipPackage::open(const QString& path, QString* error) {
  const std::filesystem::path file = pathFromUtf8(path);
  std::error_code ec;
  // The error_code overloads report failures without throwing. A folder is refused here too, being
  // no regular file.
  if (!std::filesystem::is_regular_file(file, ec)) {
    *error = QStringLiteral("no such file: %1").arg(path);
    return false;
  }
  // Kept for read(), which measures each part's compressed size against it.
  archiveBytes_ = std::filesystem::file_size(file, ec);
  if (ec) {
    *error = QStringLiteral("cannot read the size of %1").arg(path);
    return false;
  }
  int code = 0;
  zip_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    *error = QStringLiteral("%1 is no readable zip archive: %2").arg(path, QString::fromUtf8(zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return false;
  }
  return true;
}

bool ZipPackage::contains(const QString& name) const {
  return zip_ && zip_name_locate(zip_, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

bool ZipPackage::names(QStringList* out, QString* error) const {
  out->clear();
  if (!zip_) {
    *error = QStringLiteral("no archive is open");
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  QSet<QString> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
    if (!raw) {
      *error = QStringLiteral("entry %1 has no readable name").arg(i);
      out->clear();
      return false;
    }
    const QString name = QString::fromUtf8(raw);
    // The lower-case key makes "xl/Workbook.xml" and "xl/workbook.xml" collide, matching the
    // case-blind lookup in contains() and read().
    const QString key = name.toLower();
    if (seen.contains(key)) {
      *error = QStringLiteral("the archive holds %1 twice").arg(name);
      out->clear();
      return false;
    }
    seen.insert(key);
    out->append(name);
  }
  return true;
}

bool ZipPackage::read(const QString& name, QByteArray* out, QString* error, qint64 maxBytes) const {
  out->clear();
  if (!zip_) {
    *error = QStringLiteral("no archive is open");
    return false;
  }
  const zip_int64_t index = zip_name_locate(zip_, name.toUtf8().constData(), ZIP_FL_NOCASE);
  if (index < 0) {
    *error = QStringLiteral("part %1 is missing").arg(name);
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // The checks below compare these three fields, so each must be marked valid before it is used.
  const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & need) != need) {
    *error = QStringLiteral("part %1 has no readable size").arg(name);
    return false;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    *error = QStringLiteral("part %1 is encrypted").arg(name);
    return false;
  }
  const bool stored = st.comp_method == ZIP_CM_STORE;
  // A stored part must have equal sizes. For a compressed one, 1000 compressed bytes allow up to
  // 1101099 bytes, since the integer quotient is still 1000; one byte more gives 1001 and is
  // refused. Dividing the size avoids a product that could overflow.
  const bool sizeFits = st.comp_size <= archiveBytes_ && (stored ? st.size == st.comp_size : st.size / kMaxDeflateRatio <= st.comp_size);
  if (!sizeFits) {
    *error = QStringLiteral("part %1 declares %2 bytes from %3 compressed bytes, which a %4-byte archive cannot hold")
                 .arg(name)
                 .arg(st.size)
                 .arg(st.comp_size)
                 .arg(archiveBytes_);
    return false;
  }
  if (st.size > static_cast<zip_uint64_t>(maxBytes)) {
    *error = QStringLiteral("part %1 holds %2 bytes, more than the %3 read").arg(name).arg(st.size).arg(maxBytes);
    return false;
  }

  zip_file_t* part = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!part) {
    *error = QStringLiteral("part %1 cannot be opened: %2").arg(name, QString::fromUtf8(zip_strerror(zip_)));
    return false;
  }
  out->resize(static_cast<int>(st.size));
  zip_uint64_t got = 0;
  bool ok = true;
  // zip_fread may deliver less than asked, so the loop goes on until the declared size is reached.
  // Zero before that means the data is too short, a negative value a read error.
  while (got < st.size) {
    const zip_int64_t n = zip_fread(part, out->data() + got, st.size - got);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<zip_uint64_t>(n);
  }
  // One more read reaches the end, where libzip checks the part's CRC.
  char extra = 0;
  // Only 0 is good here: 1 means more data than declared, a negative value a failed check.
  if (ok && zip_fread(part, &extra, 1) != 0) ok = false;
  // The message belongs to the open part, so it is fetched before zip_fclose.
  if (!ok) *error = QStringLiteral("part %1 is damaged: %2").arg(name, QString::fromUtf8(zip_file_strerror(part)));
  zip_fclose(part);
  if (!ok) out->clear();
  return ok;
}

}  // namespace QlZip
