/*
 * Walks the records of a container by their stored lengths and delivers payloads as bytes or
 * files. RecordReader::next reads a record's header fields, bounds its sizes by the file and moves
 * the walk on; the payload methods work from the RecordInfo it filled. They share one input stream
 * with the walk, but each access seeks for itself, so payloads can be read or skipped without
 * disturbing pos_. The free functions at the end run this loop and differ in which records they
 * take and where the payload goes.
 */
#include "qldata_record/RecordReader.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "common/ByteOrder.h"

namespace ql::qldata_record {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::string describe(const RecordInfo& r, const std::string& what) {
  return "record of type " + std::to_string(r.type) + " at offset " + std::to_string(r.offset) + ": " + what;
}

}  // namespace

// start_offset is not checked here: at or past the end of the file, the first next() simply
// returns false. The size is taken once, and later bounds rest on it.
RecordReader::RecordReader(const std::filesystem::path& container, std::uint64_t start_offset)
    : in_(container, std::ios::in | std::ios::binary), pos_(start_offset) {
  open_ = in_.is_open();
  if (!open_) return;
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  if (end < 0) {
    open_ = false;
    return;
  }
  size_ = static_cast<std::uint64_t>(end);
}

bool RecordReader::readU64(std::uint64_t offset, std::uint64_t& value) {
  // Zeroed first because next() ignores some results and relies on a field that cannot be read
  // being 0.
  value = 0;
  if (offset > size_ || size_ - offset < 8) return false;
  unsigned char b[8];
  // A short read leaves the stream in a failed state, in which seekg would do nothing, so the
  // state is cleared before seeking.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_.read(reinterpret_cast<char*>(b), 8)) return false;
  value = ql::common::load_le<std::uint64_t>(b);
  return true;
}

// A truncated record still returns true, so callers must look at r.truncated. A walk that stops
// exactly at the end of the file records no problem.
bool RecordReader::next(RecordInfo& r) {
  if (!open_ || ended_ || pos_ >= size_) return false;
  r = RecordInfo{};
  r.offset = pos_;
  const std::uint64_t left = size_ - pos_;
  // Length and type take 16 bytes, and without both the layout cannot be chosen. The cut header is
  // listed in problems_ although false is returned.
  if (left < 16 || !readU64(pos_, r.record_length) || !readU64(pos_ + 8, r.type)) {
    r.truncated = true;
    r.problem = "record header cut by the end of the file at offset " + std::to_string(pos_);
    problems_.push_back(r.problem);
    ended_ = true;
    return false;
  }
  // Bound of the record's content by the file and, unless it is 0, by its
  // own length field.
  const std::uint64_t held = r.record_length == 0 ? left : std::min(r.record_length, left);
  // With a stored length of 1000 and 200 bytes left, held is 200 and the record is truncated; a
  // generic payload is then bounded to 176 bytes.
  if (r.record_length > left) {
    r.truncated = true;
    r.problem = describe(r, "record length " + std::to_string(r.record_length) + " runs past the end of the file (" +
                                std::to_string(left) + " bytes left)");
  }
  if (r.type == kBasetimeType) {
    r.payload_offset = pos_ + kBasetimeHeaderBytes;
    if (held < kBasetimeHeaderBytes) {
      readU64(pos_ + 16, r.base_time);
      r.truncated = true;
      if (r.problem.empty()) r.problem = describe(r, "basetime record shorter than its header");
    } else {
      readU64(pos_ + 16, r.base_time);
      readU64(pos_ + 24, r.stored_rows);
      // With 200 bytes held, (200 - 32) / 56 gives 3 rows, so a stored count of 5 becomes 3 and
      // the record is truncated. This bound also keeps the row size product below from overflowing
      // and limits what readBasetime allocates.
      const std::uint64_t bound = (held - kBasetimeHeaderBytes) / kBasetimeRowBytes;
      r.rows = std::min(r.stored_rows, bound);
      if (r.rows < r.stored_rows) {
        r.truncated = true;
        // The first problem found is kept, so an over-long record is not described again by its
        // row count.
        if (r.problem.empty())
          r.problem = describe(r, "row count " + std::to_string(r.stored_rows) + " larger than the record holds (" +
                                      std::to_string(bound) + ")");
      }
    }
    r.payload_length = r.rows * kBasetimeRowBytes;
  } else {
    r.payload_offset = pos_ + kGenericHeaderBytes;
    if (held < kGenericHeaderBytes) {
      readU64(pos_ + 16, r.stored_payload_length);
      r.truncated = true;
      if (r.problem.empty()) r.problem = describe(r, "record shorter than its header");
    } else {
      readU64(pos_ + 16, r.stored_payload_length);
      const std::uint64_t bound = held - kGenericHeaderBytes;
      r.payload_length = std::min(r.stored_payload_length, bound);
      if (r.payload_length < r.stored_payload_length) {
        r.truncated = true;
        if (r.problem.empty())
          r.problem = describe(r, "payload length " + std::to_string(r.stored_payload_length) +
                                      " larger than the record holds (" + std::to_string(bound) + ")");
      }
    }
  }
  // A record of length 0 is still delivered, and it is not marked truncated if its content fits.
  // Its problem text does make DecodeReport::ok() false.
  if (r.record_length == 0) {
    // A zero length cannot advance the walk: this record is the last one.
    if (r.problem.empty()) r.problem = describe(r, "record length 0 ends the container");
    ended_ = true;
  } else if (r.record_length > kMaxU64 - pos_) {
    // Adding this length would wrap pos_ and could send the walk back to earlier records.
    ended_ = true;
  } else {
    // pos_ may now lie past the end of the file; the test at the top of the next call ends the
    // walk.
    pos_ += r.record_length;
  }
  if (!r.problem.empty()) problems_.push_back(r.problem);
  return true;
}

// Base time and row count come from r and are not read again, so r must be a record that next() of
// this reader filled in. A failed read leaves data empty.
bool RecordReader::readBasetime(const RecordInfo& r, BasetimeData& data) {
  data = BasetimeData{};
  if (!open_ || r.type != kBasetimeType) return false;
  data.base_time = r.base_time;
  data.rows = r.rows;
  data.values.resize(r.rows * kBasetimeValuesPerRow);
  if (r.rows == 0) return true;
  std::vector<unsigned char> bytes(r.rows * kBasetimeRowBytes);
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(r.payload_offset));
  if (!in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    data = BasetimeData{};
    return false;
  }
  for (std::size_t i = 0; i < data.values.size(); ++i) data.values[i] = ql::common::load_le<double>(&bytes[i * 8]);
  return true;
}

bool RecordReader::readPayload(const RecordInfo& r, std::string& bytes) {
  bytes.clear();
  if (!open_) return false;
  if (r.type == kBasetimeType) {
    BasetimeData data;
    if (!readBasetime(r, data)) return false;
    bytes = formatBasetimeText(data);
    return true;
  }
  if (r.payload_length == 0) return true;
  bytes.resize(r.payload_length);
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(r.payload_offset));
  if (!in_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    bytes.clear();
    return false;
  }
  return true;
}

bool RecordReader::copyPayloadTo(const RecordInfo& r, const std::filesystem::path& out,
                                 std::vector<char>* buffer) {
  if (!open_) return false;
  std::vector<char> own;
  if (!buffer) buffer = &own;
  // A caller's buffer is enlarged if needed and keeps that size, so passing the same one for many
  // records saves repeated allocation.
  if (buffer->size() < kCopyChunkBytes) buffer->resize(kCopyChunkBytes);

  // Unlike a generic record, a basetime record without rows still creates a file, holding the base
  // time and its '\r'. The text must match formatBasetimeText, which readPayload uses for the same
  // record.
  if (r.type == kBasetimeType) {
    std::ofstream o(out, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!o.is_open()) return false;
    o << r.base_time << '\r';
    // Rows are converted a chunk at a time so that a long table is never
    // held whole.
    const std::uint64_t rows_per_chunk = kCopyChunkBytes / kBasetimeRowBytes;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(r.payload_offset));
    std::string text;
    for (std::uint64_t done = 0; done < r.rows;) {
      // 1048576 / 56 gives 18724 rows a chunk, or 1048544 bytes, so n rows fit the buffer. A table
      // of 20000 rows takes two passes, of 18724 and 1276 rows.
      const std::uint64_t n = std::min(rows_per_chunk, r.rows - done);
      if (!in_.read(buffer->data(), static_cast<std::streamsize>(n * kBasetimeRowBytes))) return false;
      text.clear();
      const auto* b = reinterpret_cast<const unsigned char*>(buffer->data());
      for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t c = 0; c < kBasetimeValuesPerRow; ++c) {
          if (c) text += ' ';
          appendFixed6(text, ql::common::load_le<double>(b + (i * kBasetimeValuesPerRow + c) * 8));
        }
        text += "\r\n";
      }
      o.write(text.data(), static_cast<std::streamsize>(text.size()));
      done += n;
    }
    o.flush();
    return static_cast<bool>(o);
  }

  // Returning before the output is opened leaves a file already at that path untouched.
  if (r.payload_length == 0) return true;
  std::ofstream o(out, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!o.is_open()) return false;
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(r.payload_offset));
  for (std::uint64_t left = r.payload_length; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, kCopyChunkBytes);
    if (!in_.read(buffer->data(), static_cast<std::streamsize>(n))) return false;
    if (!o.write(buffer->data(), static_cast<std::streamsize>(n))) return false;
    left -= n;
  }
  o.flush();
  return static_cast<bool>(o);
}

DecodeReport decodeRecords(const std::filesystem::path& container, std::uint64_t start_offset,
                           const RecordSink& sink, const TypeFilter& wanted) {
  DecodeReport report;
  RecordReader reader(container, start_offset);
  report.opened = reader.isOpen();
  RecordInfo r;
  std::string bytes;
  while (reader.next(r)) {
    ++report.records;
    // The reader has already listed the problem of a truncated record, so none is added here. The
    // record still counts in report.records.
    if (r.truncated) continue;
    if (wanted && !wanted(r.type)) continue;
    if (!reader.readPayload(r, bytes)) {
      report.problems.push_back("cannot read " + std::to_string(r.payload_length) + " payload bytes of the record at offset " +
                                std::to_string(r.offset));
      continue;
    }
    if (sink) sink(r.type, bytes);
  }
  // The reader's problems are placed ahead of the failed payload reads, so the list is not in file
  // order.
  report.problems.insert(report.problems.begin(), reader.problems().begin(), reader.problems().end());
  return report;
}

DecodeReport decodeRecordsToFiles(const std::filesystem::path& container, std::uint64_t start_offset,
                                  const std::map<std::uint64_t, std::filesystem::path>& outputs,
                                  const UnhandledSink& unhandled, std::vector<char>* buffer) {
  DecodeReport report;
  RecordReader reader(container, start_offset);
  report.opened = reader.isOpen();
  std::vector<std::string> write_problems;
  RecordInfo r;
  while (reader.next(r)) {
    ++report.records;
    const auto it = outputs.find(r.type);
    // An empty path counts as no output, so such a record also goes to unhandled.
    if (it == outputs.end() || it->second.empty()) {
      if (unhandled) unhandled(r);
      continue;
    }
    if (!reader.copyPayloadTo(r, it->second, buffer))
      write_problems.push_back("cannot write the part of type " + std::to_string(r.type) + " to " +
                               it->second.u8string());
  }
  report.problems = reader.problems();
  report.problems.insert(report.problems.end(), write_problems.begin(), write_problems.end());
  return report;
}

std::map<std::uint64_t, FirstRecord> extractFirstRecordsToFiles(
    const std::filesystem::path& container, const std::map<std::uint64_t, std::filesystem::path>& outputs,
    std::vector<char>* buffer) {
  std::map<std::uint64_t, FirstRecord> found;
  // Indexing creates a default entry, so a type the container lacks is still in the result, with
  // found false.
  for (const auto& [type, path] : outputs) found[type];
  RecordReader reader(container);
  std::size_t missing = found.size();
  RecordInfo r;
  while (missing > 0 && reader.next(r)) {
    const auto it = found.find(r.type);
    if (it == found.end() || it->second.found) continue;
    // Being met is what counts, not being written: a failed copy or a truncated record still uses
    // up its type, and later records of that type are skipped.
    it->second.found = true;
    it->second.record = r;
    // written is also true for a generic record with an empty payload, for which no file is
    // created.
    it->second.written = reader.copyPayloadTo(r, outputs.at(r.type), buffer);
    --missing;
  }
  return found;
}

}  // namespace ql::qldata_record
