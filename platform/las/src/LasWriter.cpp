/*
 * Writes an uncompressed LAS file of version 1.2 at most to a caller's stream. The header goes out
 * first, in open, with the caller's counts and bounds. Points are then encoded into a block buffer
 * that is written when full, while a separate inventory gathers bounds and return counts. When the
 * points are done, close works out the final header and writes it over the first one. The first
 * failure is kept in error_, and failed_ then makes later writes return false until open is called
 * again.
 */
#include "las/LasWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "LasRecord.h"
#include "las/LasFormat.h"

namespace ql::las {
namespace {
// The buffer is cut to whole records of about this size; see open.
constexpr std::size_t kWriteBlockBytes = 1024 * 1024;

// A stream failure with the system's reason when the failed write left one
// (errno is cleared before each write), so that a full disk says so.
std::string withSystemReason(const char* what) {
  // Copied at once, because the string building below may allocate and change errno.
  const int error = errno;
  return error != 0 ? std::string(what) + ": " + std::strerror(error) : std::string(what);
}
}  // namespace

// Keeps the first message, since later failures usually follow from it. Returning false lets
// callers write "return fail(...)".
bool LasWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  failed_ = true;
  return false;
}

// Resets all state first, so one writer can be used for several files. out_ is set only at the
// very end, so after a failed open the writer counts as not open. The caller must keep the stream
// alive until close, as only its address is stored.
bool LasWriter::open(std::ostream& out, const LasHeader& header) {
  out_ = nullptr;
  error_.clear();
  failed_ = false;
  boundsFixed_ = false;
  written_ = inventoryCount_ = 0;
  std::fill(std::begin(inventoryByReturn_), std::end(inventoryByReturn_), 0);
  // Bounds that any first point replaces, so that taking a point in needs no
  // test for the first one.
  std::fill(std::begin(minXYZ_), std::end(minXYZ_), std::numeric_limits<std::int32_t>::max());
  std::fill(std::begin(maxXYZ_), std::end(maxXYZ_), std::numeric_limits<std::int32_t>::min());
  bufferEnd_ = 0;

  // LAS 1.2 defines the point formats 0 to 3 only.
  if (header.point_data_format > 3) {
    return fail("point data format " + std::to_string(header.point_data_format) + " cannot be written as LAS 1.2");
  }
  formatLength_ = minimumRecordLength(header.point_data_format);
  // A longer record is allowed: the bytes past the format's own fields carry extra_bytes.
  if (header.point_data_record_length < formatLength_) {
    return fail("point record length " + std::to_string(header.point_data_record_length) + " is shorter than the " +
                std::to_string(formatLength_) + " bytes of point data format " +
                std::to_string(header.point_data_format));
  }
  // From here on the header is a copy, changed to what the file will really hold; callers read it
  // back through header(). The record counts and bounds given by the caller stay until
  // finalHeaderFields.
  header_ = header;
  header_.version_major = 1;
  header_.version_minor = std::min<std::uint8_t>(header.version_minor, 2);
  header_.global_encoding &= 0x0001;  // only the GPS time type exists in LAS 1.2
  header_.header_size = kLas12HeaderSize;
  std::uint64_t vlrBytes = 0;
  for (const LasVlr& vlr : header_.vlrs) {
    // The length field of a record header has 16 bits, so a longer payload cannot be described.
    if (vlr.data.size() > std::numeric_limits<std::uint16_t>::max()) {
      return fail("a variable length record of " + std::to_string(vlr.data.size()) +
                  " bytes exceeds the 65535 bytes of its length field");
    }
    vlrBytes += detail::kVlrHeaderSize + vlr.data.size();
  }
  if (kLas12HeaderSize + vlrBytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail("the variable length records do not fit before the point data");
  }
  // Points follow the records without a gap. One record with a 10-byte payload gives 227 + 54 + 10
  // = 291.
  header_.offset_to_point_data = static_cast<std::uint32_t>(kLas12HeaderSize + vlrBytes);
  header_.number_of_variable_length_records = static_cast<std::uint32_t>(header_.vlrs.size());
  header_.start_of_waveform_data_packet_record = 0;
  header_.start_of_first_extended_variable_length_record = 0;
  header_.number_of_extended_variable_length_records = 0;
  header_.extended_number_of_point_records = 0;
  std::fill(std::begin(header_.extended_number_of_points_by_return),
            std::end(header_.extended_number_of_points_by_return), 0);

  // The header need not begin at position 0 of the stream. The value is -1 when the stream cannot
  // tell its position, which matters only if the header has to be rewritten.
  start_ = out.tellp();
  errno = 0;
  char raw[kLas12HeaderSize];
  detail::encodeHeader12(header_, raw);
  out.write(raw, kLas12HeaderSize);
  for (const LasVlr& vlr : header_.vlrs) {
    char vlrHeader[detail::kVlrHeaderSize] = {};
    detail::encodeVlrHeader(vlr, vlrHeader);
    out.write(vlrHeader, detail::kVlrHeaderSize);
    out.write(reinterpret_cast<const char*>(vlr.data.data()), static_cast<std::streamsize>(vlr.data.size()));
  }
  if (!out) return fail(withSystemReason("writing the LAS header failed"));
  // The bytes just written, which writeHeaderAgain compares with to see whether a rewrite is
  // needed.
  writtenHeader_.assign(raw, raw + kLas12HeaderSize);
  const std::size_t length = header_.point_data_record_length;
  // The largest multiple of the record length that fits in a block, and at least one record. For
  // 34-byte records that is 30840 * 34 = 1048560 bytes, so no record is ever split between two
  // writes.
  const std::size_t bytes = std::max<std::size_t>(1, kWriteBlockBytes / length) * length;
  if (bufferBytes_ != bytes) {
    buffer_.reset(new char[bytes]);
    bufferBytes_ = bytes;
  }
  encode_ = detail::pointEncoder(header_.point_data_format);
  out_ = &out;
  return true;
}

// Does nothing on an empty buffer except report whether an earlier step failed.
bool LasWriter::flushBuffer() {
  if (bufferEnd_ == 0) return !failed_;
  errno = 0;
  out_->write(buffer_.get(), static_cast<std::streamsize>(bufferEnd_));
  // Emptied before the check, so that a block whose write failed is not sent a second time by
  // close.
  bufferEnd_ = 0;
  if (!*out_) return fail(withSystemReason("writing LAS points failed"));
  return !failed_;
}

// Encodes the point into the buffer, so a full disk may show only at a later point, in
// rewriteHeader or in close. The point is not added to the inventory; the caller does that with
// addToInventory.
bool LasWriter::writePoint(const LasPoint& point) {
  if (out_ == nullptr) return fail("writer is not open");
  if (failed_) return false;
  // The point count of the header has 32 bits.
  if (written_ >= std::numeric_limits<std::uint32_t>::max()) {
    return fail("a LAS 1.2 file holds at most 4294967295 points");
  }
  const std::size_t length = header_.point_data_record_length;
  if (bufferEnd_ + length > bufferBytes_ && !flushBuffer()) return false;
  encode_(point, header_.point_data_record_length, buffer_.get() + bufferEnd_);
  bufferEnd_ += length;
  ++written_;
  return true;
}

// Works on the stored integers; scale and offset are applied once, in finalHeaderFields. Returns
// outside 1 to 5 still widen the bounds but have no slot in the header's table.
void LasWriter::addToInventory(const LasPoint& p) {
  const std::int32_t xyz[3] = {p.X, p.Y, p.Z};
  for (int i = 0; i < 3; ++i) {
    minXYZ_[i] = std::min(minXYZ_[i], xyz[i]);
    maxXYZ_[i] = std::max(maxXYZ_[i], xyz[i]);
  }
  ++inventoryCount_;
  if (p.return_number >= 1 && p.return_number <= 5) ++inventoryByReturn_[p.return_number - 1];
}

void LasWriter::takeBounds(const LasHeader& from) {
  header_.min_x = from.min_x;
  header_.max_x = from.max_x;
  header_.min_y = from.min_y;
  header_.max_y = from.max_y;
  header_.min_z = from.min_z;
  header_.max_z = from.max_z;
}

// The total comes from the points written, whereas bounds and return counts come from the
// inventory. If no point was added to it, the caller's own values stay.
void LasWriter::finalHeaderFields() {
  header_.number_of_point_records = static_cast<std::uint32_t>(written_);
  if (inventoryCount_ > 0) {
    for (int i = 0; i < 5; ++i) {
      header_.number_of_points_by_return[i] = static_cast<std::uint32_t>(inventoryByReturn_[i]);
    }
    if (!boundsFixed_) {
      // For example, a smallest X of -100 with scale 0.01 and offset 500 gives min_x = 499.
      header_.min_x = minXYZ_[0] * header_.x_scale_factor + header_.x_offset;
      header_.max_x = maxXYZ_[0] * header_.x_scale_factor + header_.x_offset;
      header_.min_y = minXYZ_[1] * header_.y_scale_factor + header_.y_offset;
      header_.max_y = maxXYZ_[1] * header_.y_scale_factor + header_.y_offset;
      header_.min_z = minXYZ_[2] * header_.z_scale_factor + header_.z_offset;
      header_.max_z = maxXYZ_[2] * header_.z_scale_factor + header_.z_offset;
    }
  }
}

bool LasWriter::writeHeaderAgain() {
  std::ostream& out = *out_;
  finalHeaderFields();
  char after[kLas12HeaderSize];
  detail::encodeHeader12(header_, after);
  // Compare with the bytes written last: bounds taken from the caller after
  // open must reach the file even when the inventory agrees with them.
  if (writtenHeader_.size() == kLas12HeaderSize && std::memcmp(writtenHeader_.data(), after, kLas12HeaderSize) == 0) {
    return true;
  }
  // Reached only when the header has changed, so an output without seeking still works if the
  // header given to open already had the final values.
  if (start_ == std::streampos(-1)) return fail("cannot rewrite the LAS header: the output is not seekable");
  const std::streampos end = out.tellp();
  errno = 0;
  out.seekp(start_);
  out.write(after, kLas12HeaderSize);
  // Back to the end of the data, so that points written after rewriteHeader are appended there.
  out.seekp(end);
  if (!out) return fail(withSystemReason("rewriting the LAS header failed"));
  writtenHeader_.assign(after, after + kLas12HeaderSize);
  return true;
}

// Takes only the bounds from its argument. They then hold for good: boundsFixed_ keeps the
// inventory from replacing them, here and in close. More points may be written afterwards.
bool LasWriter::rewriteHeader(const LasHeader& bounds) {
  if (out_ == nullptr) return fail("writer is not open");
  takeBounds(bounds);
  boundsFixed_ = true;
  if (!flushBuffer()) return false;
  if (!writeHeaderAgain()) return false;
  errno = 0;
  out_->flush();
  if (!*out_) return fail(withSystemReason("writing the LAS file failed"));
  return !failed_;
}

// Returns true only if every step since open succeeded.
bool LasWriter::close() {
  if (out_ == nullptr) return fail("writer is not open");
  std::ostream& out = *out_;
  bool ok = flushBuffer();
  // After a failed flush the header is not written again, but its fields are still brought up to
  // date for callers that read header().
  if (ok)
    ok = writeHeaderAgain();
  else
    finalHeaderFields();
  // The writer is closed from here on, whatever the flush below gives.
  out_ = nullptr;
  errno = 0;
  out.flush();
  if (!out) ok = fail(withSystemReason("writing the LAS file failed"));
  buffer_.reset();
  bufferBytes_ = 0;
  return ok && !failed_;
}

}  // namespace ql::las
