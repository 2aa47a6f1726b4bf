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

Point::Point(const ql::las::LasPoint& point, const Header& header)
    : point_(point),
      scale_{header.GetScaleX(), header.GetScaleY(), header.GetScaleZ()},
      offset_{header.GetOffsetX(), header.GetOffsetY(), header.GetOffsetZ()} {}

void Point::SetZ(double value) { point_.Z = ql::las::roundToInt32((value - offset_[2]) / scale_[2]); }

Reader::Reader(std::unique_ptr<ql::las::LasReader> reader)
    : reader_(std::move(reader)), header_(reader_->header()), point_(ql::las::LasPoint{}, header_) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

bool Reader::ReadNextPoint() {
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

Writer::~Writer() {
  if (writer_ && writer_->isOpen()) writer_->close();
}

bool Writer::WritePoint(const Point& point) {
  const ql::las::LasPoint& record = point.las();
  if (!writer_->writePoint(record)) throw std::runtime_error(writer_->error());
  writer_->addToInventory(record);
  return true;
}

void Writer::Close() {
  if (!writer_->isOpen()) return;
  const bool ok = writer_->close();
  header_ = Header(writer_->header());
  if (!ok) throw std::runtime_error(writer_->error());
}

}  // namespace liblas
