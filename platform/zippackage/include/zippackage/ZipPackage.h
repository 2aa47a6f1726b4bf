// The zip container of an Office package (.xlsx, .docx): lists its parts,
// looks them up by name and reads them whole, after checking the sizes the
// archive declares for them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct zip;

namespace QlZip {

// Largest uncompressed part read. Control-point sheets are a few kilobytes and
// report pictures a few megabytes; the bound keeps a hostile archive from
// making the reader allocate gigabytes.
constexpr qint64 kMaxPartBytes = qint64{64} << 20;
// Deflate cannot shrink data by more than about 1032:1; a part that claims a
// larger ratio lies about its size.
constexpr qint64 kMaxDeflateRatio = 1100;

class ZipPackage {
 public:
  ZipPackage() = default;
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Opens the archive at path (UTF-8 file name). False with *error set when
  // the file is missing or is no readable zip archive.
  bool open(const QString& path, QString* error);
  bool contains(const QString& name) const;
  // The entry names in archive order (folders, whose names end in '/',
  // included). False with *error set when two entries share a name (letter
  // case ignored), which would make a lookup by name ambiguous.
  bool names(QStringList* out, QString* error) const;
  // Reads the part name (letter case ignored, as part names are). False with
  // *error set when it is missing, encrypted, declares a size beyond maxBytes
  // or one that does not fit the archive, or when its data differs from what
  // is declared (length or checksum). Nothing is allocated before the checks.
  bool read(const QString& name, QByteArray* out, QString* error, qint64 maxBytes = kMaxPartBytes) const;

 private:
  zip* zip_ = nullptr;
  quint64 archiveBytes_ = 0;
};

}  // namespace QlZip
