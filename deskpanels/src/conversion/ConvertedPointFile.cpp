// readConvertedPointFile: points already in the target system, from an RTK
// data file of version 0.
#include <QtCore/QString>
#include <QtCore/QtDebug>

#include <cstdint>
#include <fstream>

#include "common/ByteOrder.h"
#include "common/Utf8Path.h"
#include "conversion/RtkCoordinateConversionPrivate.h"

namespace KT::Widgets {
namespace {

// Header: u32 record count at offset 0, then the column count and the
// version; 64 bytes in all. A record is 11 little-endian doubles.
constexpr std::streamsize kHeaderBytes = 64;
constexpr std::streamsize kRecordBytes = 88;
// Values 2 to 4 of a record (east, north, up) end at its byte 32.
constexpr std::streamsize kBytesForPoint = 32;

}  // namespace

void RtkCoordinateConversionPrivate::readConvertedPointFile(const std::string& utf8Path,
                                                            std::vector<ENUCoordinate>& out) const {
  std::ifstream in(ql::common::pathFromUtf8(utf8Path), std::ios::binary);
  if (!in) return;
  char header[kHeaderBytes];
  in.read(header, kHeaderBytes);
  if (in.gcount() != kHeaderBytes) {
    qDebug().noquote() << QStringLiteral("Converted point file %1 has no complete header.")
                              .arg(QString::fromStdString(utf8Path));
    return;
  }
  const std::uint32_t count = ql::common::load_le<std::uint32_t>(header);
  // The count is only trusted as far as the file holds records: reading one
  // record at a time never allocates for records that are not there.
  std::uint32_t given = 0;
  char record[kRecordBytes];
  for (std::uint32_t i = 0; i < count; ++i) {
    in.read(record, kRecordBytes);
    const std::streamsize got = in.gcount();
    if (got < kBytesForPoint) break;
    out.push_back({ql::common::load_le<double>(record + 8), ql::common::load_le<double>(record + 16),
                   ql::common::load_le<double>(record + 24)});
    ++given;
    if (got < kRecordBytes) break;
  }
  if (given < count)
    qDebug().noquote() << QStringLiteral("Converted point file %1 holds %2 of %3 records")
                              .arg(QString::fromStdString(utf8Path))
                              .arg(given)
                              .arg(count);
}

}  // namespace KT::Widgets
