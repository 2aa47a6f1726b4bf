#pragma once
// Reads an uncompressed LAS 1.0-1.4 file from a stream: the header, then the
// points one by one. Variable length records are kept in the header; the
// points start at the offset to the point data whatever they say. Records longer than their format are honoured (the rest is kept
// as extra bytes), and the point count is the legacy count or, when that is 0,
// the LAS 1.4 extended count. Compressed (LAZ) data is refused.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "las/LasHeader.h"
#include "las/LasPoint.h"
#include "platform_las_export.h"

namespace ql::las {

class PLATFORM_LAS_EXPORT LasReader {
 public:
  // Text of the failure of a compressed file.
  static constexpr const char* kCompressedError = "compressed LAS is not supported";

  LasReader() = default;
  LasReader(const LasReader&) = delete;
  LasReader& operator=(const LasReader&) = delete;

  // Reads and checks the header starting at the stream's position and moves
  // to the first point. False with error() on a failure; the stream is then
  // of no further use to this reader.
  bool open(std::istream& in);
  bool isOpen() const { return in_ != nullptr; }
  // Whether the last open failed because the data is compressed.
  bool isCompressed() const { return compressed_; }
  const LasHeader& header() const { return header_; }
  std::uint64_t pointCount() const { return count_; }
  std::uint64_t pointsRead() const { return read_; }

  // Reads the next point into point. False at the end of the points (error()
  // empty) or when the file ends before the count says (error() set).
  bool readPoint(LasPoint& point) {
    // A record already in the block is decoded in place here; reading the
    // next block, the end of the points and a closed reader take the call.
    if (bufferPos_ == bufferEnd_) return readPointFromNextBlock(point);
    decode_(buffer_.get() + bufferPos_, header_.point_data_record_length, point);
    bufferPos_ += header_.point_data_record_length;
    ++read_;
    return true;
  }
  // Forgets the stream. False when no reader was open.
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message);
  bool fillBuffer();
  bool readPointFromNextBlock(LasPoint& point);

  std::istream* in_ = nullptr;
  LasHeader header_;
  std::uint64_t count_ = 0;
  std::uint64_t read_ = 0;
  // Records left in the file as far as its size shows; unknown (max) for a
  // stream that cannot tell its size.
  std::uint64_t available_ = 0;
  // Decodes one record of the file's point format; chosen at open.
  void (*decode_)(const char* record, std::uint16_t length, LasPoint& point) = nullptr;
  // Records read from the stream in blocks; the block is allocated without a
  // fill, as the stream overwrites what is used of it.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferBytes_ = 0;
  // Records between these positions of the block are still to be decoded;
  // they are equal whenever the reader is not open.
  std::size_t bufferPos_ = 0;
  std::size_t bufferEnd_ = 0;
  bool compressed_ = false;
  std::string error_;
};

}  // namespace ql::las
