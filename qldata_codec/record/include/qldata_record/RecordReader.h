#pragma once
// Walks the records of a .qldata container, which may start at an offset
// inside a larger file (a recording followed by its container). Every count
// and length read from the file is bounded by what the record and the file
// hold; a record that claims more is delivered as far as the file holds it
// and reported as truncated.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qldata_record/BasetimeText.h"
#include "qldata_record/RecordLayout.h"

namespace ql::qldata_record {

struct RecordInfo {
  std::uint64_t offset = 0;         // first byte of the record in the file
  std::uint64_t record_length = 0;  // as stored
  std::uint64_t type = 0;
  // Generic records: the payload as the file holds it (bounded by the record
  // length and the file's end) and the length the record claims.
  std::uint64_t payload_offset = 0;
  std::uint64_t payload_length = 0;
  std::uint64_t stored_payload_length = 0;
  // Basetime records: base time, rows held and rows claimed.
  std::uint64_t base_time = 0;
  std::uint64_t rows = 0;
  std::uint64_t stored_rows = 0;
  // The record claims more than it or the file holds (or its header is cut).
  bool truncated = false;
  std::string problem;
};

class RecordReader {
 public:
  explicit RecordReader(const std::filesystem::path& container, std::uint64_t start_offset = 0);

  // False when the container cannot be opened (then it holds no record).
  bool isOpen() const { return open_; }
  std::uint64_t fileSize() const { return size_; }

  // Reads the header of the next record; false when the walk has ended (end
  // of file, a record length of 0 after its record, a cut header, or an
  // advance past the file).
  bool next(RecordInfo& record);

  // The payload as bytes: a generic record's bytes, or the basetime text form
  // (see formatBasetimeText) of a basetime record. Bounded by the file.
  bool readPayload(const RecordInfo& record, std::string& bytes);
  // The basetime rows of a basetime record.
  bool readBasetime(const RecordInfo& record, BasetimeData& data);
  // Writes the payload to a file in chunks of at most kCopyChunkBytes through
  // `buffer` (a buffer of its own when null). A generic record with an empty
  // payload creates no file. False when the output cannot be written.
  bool copyPayloadTo(const RecordInfo& record, const std::filesystem::path& out,
                     std::vector<char>* buffer = nullptr);

  // Problems met so far (cut or over-long records), one text each.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  bool readU64(std::uint64_t offset, std::uint64_t& value);

  std::ifstream in_;
  bool open_ = false;
  bool ended_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::vector<std::string> problems_;
};

struct DecodeReport {
  bool opened = false;                // the container could be opened
  std::uint64_t records = 0;          // records met
  std::vector<std::string> problems;  // truncated or corrupt records, write failures
  bool ok() const { return opened && problems.empty(); }
};

using TypeFilter = std::function<bool(std::uint64_t type)>;
using RecordSink = std::function<void(std::uint64_t type, const std::string& bytes)>;

// Decodes every record from `start_offset` on and hands each complete record
// whose type `wanted` accepts (all when empty) to `sink` as (type, bytes); the
// bytes of a basetime record are its text form. A truncated record is not
// handed on; it is listed in the report.
DecodeReport decodeRecords(const std::filesystem::path& container, std::uint64_t start_offset,
                           const RecordSink& sink, const TypeFilter& wanted = {});

using UnhandledSink = std::function<void(const RecordInfo& record)>;

// Writes the part file of every record whose type has an output path in
// `outputs` (a later record of a type overwrites an earlier one's file; a
// truncated record's file holds what the container holds of it). Records
// without an output go to `unhandled` when given.
DecodeReport decodeRecordsToFiles(const std::filesystem::path& container, std::uint64_t start_offset,
                                  const std::map<std::uint64_t, std::filesystem::path>& outputs,
                                  const UnhandledSink& unhandled = {},
                                  std::vector<char>* buffer = nullptr);

// What one walk found of one wanted type: its first record and whether that
// record's part file was written.
struct FirstRecord {
  bool found = false;
  bool written = false;
  RecordInfo record;
};

// Walks the container once (from offset 0) and writes the part file of the
// first record of every type that has a path in `outputs`, as
// RecordReader::copyPayloadTo does; the walk ends early once every wanted
// type has been met. The result holds an entry for each wanted type.
std::map<std::uint64_t, FirstRecord> extractFirstRecordsToFiles(
    const std::filesystem::path& container, const std::map<std::uint64_t, std::filesystem::path>& outputs,
    std::vector<char>* buffer = nullptr);

}  // namespace ql::qldata_record
