#pragma once
// Writes an uncompressed LAS 1.2 file to a stream: the header and its
// variable length records at open, the points one by one, and at close the header again with the number of points
// written and, when the points were taken into the inventory, their count per
// return and their bounds. Point formats 0-3 (those of LAS 1.2) are written.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "las/LasHeader.h"
#include "las/LasPoint.h"
#include "platform_las_export.h"

namespace ql::las {

class PLATFORM_LAS_EXPORT LasWriter {
 public:
  LasWriter() = default;
  LasWriter(const LasWriter&) = delete;
  LasWriter& operator=(const LasWriter&) = delete;

  // Writes the header (as LAS 1.2) and the header's variable length records
  // at the stream's position; the record count and the offset to the point
  // data follow from those records. False with error() for a format other
  // than 0-3, a record length shorter than the format, a record payload over
  // 65535 bytes, or a failed write.
  bool open(std::ostream& out, const LasHeader& header);
  bool isOpen() const { return out_ != nullptr; }
  // The header as written (at close: with the final count and bounds).
  const LasHeader& header() const { return header_; }

  // Appends one point record. False once any write has failed.
  bool writePoint(const LasPoint& point);
  // Adds a point to the inventory: count per return and integer bounds.
  void addToInventory(const LasPoint& point);
  std::uint64_t pointsWritten() const { return written_; }
  // Takes the six bounds of from into the header written at close (the
  // inventory's bounds, when it holds points, still take precedence).
  void takeBounds(const LasHeader& from);
  // Takes the six bounds of from as the final ones (the inventory no longer
  // replaces them), flushes the points written so far and writes the header
  // again now, with the number of points written. The writer stays open.
  // False with error() when any write failed or the output is not seekable.
  bool rewriteHeader(const LasHeader& bounds);

  // Flushes the points and rewrites the header: the point count is always the
  // number written; the count per return and the bounds come from the
  // inventory when it holds points. False with error() when any write failed.
  bool close();
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message);
  bool flushBuffer();
  // The count written and, unless the caller's bounds were fixed, the
  // inventory's count per return and bounds into header_.
  void finalHeaderFields();
  // Writes the header at the start of the output when it differs from what
  // was written there; the stream position stays at the end.
  bool writeHeaderAgain();

  std::ostream* out_ = nullptr;
  std::streampos start_ = -1;
  LasHeader header_;
  std::vector<char> writtenHeader_;  // header bytes as written at open
  std::uint16_t formatLength_ = 0;
  // Encodes one record of the header's point format; chosen at open.
  void (*encode_)(const LasPoint& point, std::uint16_t length, char* record) = nullptr;
  // Records gathered for one write; allocated without a fill, as only what
  // the records fill is written.
  std::unique_ptr<char[]> buffer_;
  std::size_t bufferBytes_ = 0;
  std::size_t bufferEnd_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t inventoryCount_ = 0;
  std::uint64_t inventoryByReturn_[5] = {};
  std::int32_t minXYZ_[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  std::int32_t maxXYZ_[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  bool failed_ = false;
  bool boundsFixed_ = false;  // the caller's bounds win over the inventory
  std::string error_;
};

}  // namespace ql::las
