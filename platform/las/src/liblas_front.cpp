/*
 * Puts the liblas classes on top of LasReader and LasWriter. Points keep scaled integers together
 * with the scale and offset of a header, and the setters convert to them. Failures of the reader
 * and writer become std::runtime_error with their message, while the normal end of the points is a
 * plain false.
 */
#include <stdexcept>

#include "las/LasFormat.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "las/liblas/Header.h"
#include "las/liblas/Point.h"
#include "las/liblas/Reader.h"
#include "las/liblas/ReaderFactory.h"
#include "las/liblas/Writer.h"

namespace liblas {

// Scale and offset are copied, so later changes to the header do not affect this point.
Point::Point(const ql::las::LasPoint& point, const Header& header)
    : point_(point),
      scale_{header.GetScaleX(), header.GetScaleY(), header.GetScaleZ()},
      offset_{header.GetOffsetX(), header.GetOffsetY(), header.GetOffsetZ()} {}

Point::Point(const Header* header)
    : scale_{header->GetScaleX(), header->GetScaleY(), header->GetScaleZ()},
      offset_{header->GetOffsetX(), header->GetOffsetY(), header->GetOffsetZ()} {}

// Rounds to the nearest step: 1000.25 with offset 1000 and scale 0.01 is stored as 25.
void Point::SetX(double value) { point_.X = ql::las::roundToInt32((value - offset_[0]) / scale_[0]); }
void Point::SetY(double value) { point_.Y = ql::las::roundToInt32((value - offset_[1]) / scale_[1]); }
void Point::SetZ(double value) { point_.Z = ql::las::roundToInt32((value - offset_[2]) / scale_[2]); }

// Also resets the record length to the format's minimum, 34 for format 3, so a longer length must
// be set afterwards. An unknown format leaves the length as it was.
void Header::SetDataFormatId(std::uint8_t format) {
  header_.point_data_format = format;
  const std::uint16_t length = ql::las::minimumRecordLength(format);
  if (length != 0) header_.point_data_record_length = length;
}

void Header::SetScale(double x, double y, double z) {
  header_.x_scale_factor = x;
  header_.y_scale_factor = y;
  header_.z_scale_factor = z;
}

void Header::SetOffset(double x, double y, double z) {
  header_.x_offset = x;
  header_.y_offset = y;
  header_.z_offset = z;
}

void Header::SetMin(double x, double y, double z) {
  header_.min_x = x;
  header_.min_y = y;
  header_.min_z = z;
}

void Header::SetMax(double x, double y, double z) {
  header_.max_x = x;
  header_.max_y = y;
  header_.max_z = z;
}

// Members are initialised in the order of their declaration, so reader_ must be declared before
// header_, and header_ before point_.
Reader::Reader(std::unique_ptr<ql::las::LasReader> reader)
    : reader_(std::move(reader)), header_(reader_->header()), point_(ql::las::LasPoint{}, header_) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

bool Reader::ReadNextPoint() {
  // A reader that has been moved from holds nothing and simply has no more points.
  if (!reader_) return false;
  ql::las::LasPoint& record = point_.las();
  if (reader_->readPoint(record)) return true;
  if (!reader_->error().empty()) throw std::runtime_error(reader_->error());
  return false;
}

Reader ReaderFactory::CreateWithStream(std::istream& stream) {
  auto reader = std::make_unique<ql::las::LasReader>();
  if (!reader->open(stream)) throw std::runtime_error(reader->error());
  return Reader(std::move(reader));
}

Writer::Writer(std::ostream& stream, const Header& header) : writer_(std::make_unique<ql::las::LasWriter>()) {
  if (!writer_->open(stream, header.las())) throw std::runtime_error(writer_->error());
  header_ = Header(writer_->header());
}

// The result of closing is dropped here, as a destructor should not throw; call Close to learn of
// a failure.
Writer::~Writer() {
  if (writer_ && writer_->isOpen()) writer_->close();
}

// Writes the stored integers as they are, without converting them to the writer's header. The
// point must therefore have been made with the same scale and offset.
bool Writer::WritePoint(const Point& point) {
  const ql::las::LasPoint& record = point.las();
  if (!writer_->writePoint(record)) throw std::runtime_error(writer_->error());
  writer_->addToInventory(record);
  return true;
}

// Of pending_ only the bounds are used. They replace those of the inventory from now on, while the
// counts still come from the points written.
void Writer::WriteHeader() {
  const bool ok = writer_->rewriteHeader(pending_.las());
  header_ = Header(writer_->header());
  if (!ok) throw std::runtime_error(writer_->error());
}

void Writer::Close() {
  if (!writer_->isOpen()) return;
  const bool ok = writer_->close();
  // Refreshed before the throw, so the header is current even after a failure. A second Close does
  // nothing.
  header_ = Header(writer_->header());
  if (!ok) throw std::runtime_error(writer_->error());
}

}  // namespace liblas
