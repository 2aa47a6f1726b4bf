/*
 * Reads LAS points from a stream in blocks of whole records and hands them out one at a time. open
 * must succeed first: it checks the header, keeps the variable length records, leaves the stream
 * at the first point and picks the decoder for the file's format. readPointFromNextBlock then
 * decodes from the buffer, and fillBuffer refills it once it is used up. A non-null in_ marks an
 * open reader, so open sets it last and both fail and close clear it.
 */
#include "las/LasReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "LasRecord.h"
#include "las/LasFormat.h"

namespace ql::las {
namespace {
// Records are read in blocks of about this many bytes.
constexpr std::size_t kReadBlockBytes = 1024 * 1024;

// Skips n bytes of a stream that may not be seekable; false when it ends first.
bool skipBytes(std::istream& in, std::uint64_t n) {
  // Steps of at most 2^30 bytes keep each count within a signed streamsize; a short gcount means
  // the stream ended.
  while (n > 0) {
    const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(n, 1u << 30));
    in.ignore(step);
    if (in.gcount() != step) return false;
    n -= static_cast<std::uint64_t>(step);
  }
  return true;
}
}  // namespace

bool LasReader::fail(std::string message) {
  error_ = std::move(message);
  in_ = nullptr;
  bufferPos_ = bufferEnd_ = 0;
  return false;
}

bool LasReader::open(std::istream& in) {
  in_ = nullptr;
  header_ = LasHeader{};
  count_ = read_ = 0;
  bufferPos_ = bufferEnd_ = 0;
  compressed_ = false;
  error_.clear();

  const std::streampos start = in.tellg();
  // Measures the bytes from the current position to the end. An unseekable stream leaves this at
  // its maximum, so the offset check below passes and a short file shows only when a read or skip
  // runs out.
  std::uint64_t fileBytes = std::numeric_limits<std::uint64_t>::max();
  if (start != std::streampos(-1)) {
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(start);
    if (end != std::streampos(-1) && end >= start && in) fileBytes = static_cast<std::uint64_t>(end - start);
    in.clear();
  }

  char raw[kLas14HeaderSize] = {};
  in.read(raw, kLas12HeaderSize);
  if (in.gcount() < 4 || std::memcmp(raw, "LASF", 4) != 0) return fail("not a LAS file (no LASF signature)");
  if (in.gcount() < kLas12HeaderSize) return fail("file ends inside the LAS header");
  const auto headerSize = detail::load_le<std::uint16_t>(raw + 94);
  if (headerSize < kLas12HeaderSize) return fail("LAS header size " + std::to_string(headerSize) + " is below 227");
  // Takes only the part of a longer header that decodeHeader knows: a size of 235 gives 8 more
  // bytes.
  const std::size_t extra = std::min<std::size_t>(headerSize, kLas14HeaderSize) - kLas12HeaderSize;
  if (extra > 0) {
    in.read(raw + kLas12HeaderSize, static_cast<std::streamsize>(extra));
    if (static_cast<std::size_t>(in.gcount()) != extra) return fail("file ends inside the LAS header");
  }
  detail::decodeHeader(raw, kLas12HeaderSize + extra, header_);
  if (header_.version_major != 1 || header_.version_minor > 4) {
    return fail("unsupported LAS version " + std::to_string(header_.version_major) + "." +
                std::to_string(header_.version_minor));
  }
  // Compressed writers mark the format with bit 7 (and some with bit 6).
  if (header_.point_data_format & 0xC0) {
    compressed_ = true;
    return fail(kCompressedError);
  }
  // From here on the offset is at least headerSize, which the unsigned subtractions below rely on.
  if (header_.offset_to_point_data < headerSize) return fail("offset to point data lies inside the LAS header");
  if (header_.offset_to_point_data > fileBytes) return fail("offset to point data lies beyond the end of the file");
  if (headerSize > kLas14HeaderSize && !skipBytes(in, headerSize - kLas14HeaderSize)) {
    return fail("file ends inside the LAS header");
  }

  // Keep the variable length records that lie before the point data; the
  // points start at the offset whatever the records say.
  using detail::kVlrHeaderSize;
  std::uint64_t at = headerSize;
  for (std::uint32_t i = 0; i < header_.number_of_variable_length_records; ++i) {
    if (at + kVlrHeaderSize > header_.offset_to_point_data) break;
    char raw[kVlrHeaderSize];
    in.read(raw, kVlrHeaderSize);
    if (in.gcount() != static_cast<std::streamsize>(kVlrHeaderSize)) return fail("file ends inside a variable length record");
    at += kVlrHeaderSize;
    if (std::strncmp(raw + 2, "laszip encoded", 16) == 0) {
      compressed_ = true;
      return fail(kCompressedError);
    }
    LasVlr vlr;
    detail::decodeVlrHeader(raw, vlr);
    // A record claiming more than is left before the points is cut there, so at never passes the
    // offset: with 100 bytes left, a claim of 300 keeps 100.
    const auto payload = static_cast<std::size_t>(
        std::min<std::uint64_t>(detail::vlrPayloadLength(raw), header_.offset_to_point_data - at));
    vlr.data.resize(payload);
    in.read(reinterpret_cast<char*>(vlr.data.data()), static_cast<std::streamsize>(payload));
    if (static_cast<std::size_t>(in.gcount()) != payload) return fail("file ends inside a variable length record");
    at += payload;
    header_.vlrs.push_back(std::move(vlr));
  }
  if (!skipBytes(in, header_.offset_to_point_data - at)) return fail("file ends before the point data");

  const std::uint8_t format = header_.point_data_format;
  if (format > kMaxPointFormat) return fail("unsupported point data format " + std::to_string(format));
  const std::uint16_t needed = minimumRecordLength(format);
  if (header_.point_data_record_length < needed) {
    return fail("point record length " + std::to_string(header_.point_data_record_length) + " is shorter than the " +
                std::to_string(needed) + " bytes of point data format " + std::to_string(format));
  }
  count_ = header_.pointCount();
  const std::size_t length = header_.point_data_record_length;
  // The check above makes length at least 20, so the division is defined. The block is a whole
  // number of records: at 34 bytes each, 30840 of them or 1048560 bytes.
  const std::size_t bytes = std::max<std::size_t>(1, kReadBlockBytes / length) * length;
  if (bufferBytes_ != bytes) {
    buffer_.reset(new char[bytes]);
    bufferBytes_ = bytes;
  }
  decode_ = detail::pointDecoder(format);
  in_ = &in;
  return true;
}

// Loads up to one block, but never past the promised point count, as other data may follow the
// points. A short read keeps only whole records: 100 bytes at 34 each give 2. False when not even
// one came in.
bool LasReader::fillBuffer() {
  const std::size_t length = header_.point_data_record_length;
  const std::uint64_t wanted = std::min<std::uint64_t>(count_ - read_, bufferBytes_ / length);
  in_->read(buffer_.get(), static_cast<std::streamsize>(wanted * length));
  const auto got = static_cast<std::size_t>(in_->gcount()) / length;
  bufferPos_ = 0;
  bufferEnd_ = got * length;
  return got > 0;
}

bool LasReader::readPointFromNextBlock(LasPoint& point) {
  if (in_ == nullptr) {
    if (error_.empty()) error_ = "reader is not open";
    return false;
  }
  // The regular end: false with error_ untouched, unlike the cut short case below.
  if (read_ >= count_) return false;
  if (bufferPos_ == bufferEnd_ && !fillBuffer()) {
    error_ = "cut short: point record " + std::to_string(read_ + 1) + " of " + std::to_string(count_) +
             " could not be read";
    return false;
  }
  decode_(buffer_.get() + bufferPos_, header_.point_data_record_length, point);
  bufferPos_ += header_.point_data_record_length;
  ++read_;
  return true;
}

bool LasReader::close() {
  const bool wasOpen = in_ != nullptr;
  in_ = nullptr;
  buffer_.reset();
  // Zeroed along with the buffer, or the next open with the same block size would skip the
  // allocation.
  bufferBytes_ = 0;
  bufferPos_ = bufferEnd_ = 0;
  return wasOpen;
}

}  // namespace ql::las
