/*
 * Writes container records, each a header of little-endian 64-bit fields followed by its payload,
 * which is copied from a file, taken from memory or built from base-time rows. encodePartFiles
 * drives the file-based writers: it walks the parts in order, lets the first one truncate the
 * container and has the later ones append. Each writer opens the container itself and closes it on
 * return, so records land in call order. A false result can come after bytes have already been
 * written, so the container's content does not count as complete then.
 */
#include "qldata_record/RecordWriter.h"

#include <algorithm>
#include <fstream>

#include "common/ByteOrder.h"
#include "qldata_record/FileLines.h"

namespace ql::qldata_record {

namespace {

// In append mode each write lands at the end of the file whatever the seek position, so a writer
// that goes back to fill in its header needs truncate.
std::ios::openmode writeMode(bool truncate) {
  return std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::app);
}

}  // namespace

// The source is opened and measured before the container is touched, so a missing source leaves an
// existing container as it was, even with truncate set. `buffer` may be null; one that is passed
// in is grown to a full chunk if needed and can be reused by the next call.
bool appendRecordFromFile(const std::filesystem::path& container, std::uint64_t type,
                          const std::filesystem::path& source, bool truncate, std::vector<char>* buffer) {
  std::ifstream in(source, std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  // tellg gives -1 on failure, which the cast below would turn into a huge length.
  if (end < 0) return false;
  const auto length = static_cast<std::uint64_t>(end);
  in.seekg(0);

  std::vector<char> own;
  if (!buffer) buffer = &own;
  if (buffer->size() < kCopyChunkBytes) buffer->resize(kCopyChunkBytes);

  std::ofstream out(container, writeMode(truncate));
  if (!out.is_open()) return false;
  std::string header;
  // The first field counts header and payload, the third the payload alone: a 100-byte source
  // gives 100 + kGenericHeaderBytes, the type, then 100.
  ql::common::append_le<std::uint64_t>(header, length + kGenericHeaderBytes);
  ql::common::append_le<std::uint64_t>(header, type);
  ql::common::append_le<std::uint64_t>(header, length);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (std::uint64_t left = length; left > 0 && out;) {
    // A source of two and a half chunks is copied as two full chunks and then the half.
    const std::uint64_t n = std::min<std::uint64_t>(left, kCopyChunkBytes);
    // A source that shrinks while it is copied leaves a record that claims
    // more than it holds: report it.
    if (!in.read(buffer->data(), static_cast<std::streamsize>(n))) return false;
    out.write(buffer->data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  // Flushing first makes the returned state cover bytes still buffered; an error met only in the
  // destructor would go unreported.
  out.flush();
  return static_cast<bool>(out);
}

bool appendRecordFromBytes(const std::filesystem::path& container, std::uint64_t type,
                           const std::string& payload, bool truncate) {
  std::ofstream out(container, writeMode(truncate));
  if (!out.is_open()) return false;
  std::string header;
  ql::common::append_le<std::uint64_t>(header, payload.size() + kGenericHeaderBytes);
  ql::common::append_le<std::uint64_t>(header, type);
  ql::common::append_le<std::uint64_t>(header, payload.size());
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool writeBasetimeRecord(const std::filesystem::path& container, const BasetimeData& data, bool truncate) {
  // Only complete rows that are really present count: if data.rows says 10 but the values fill 3
  // rows and a bit, 3 rows are written and the header says 3.
  const std::uint64_t rows = std::min<std::uint64_t>(data.rows, data.values.size() / kBasetimeValuesPerRow);
  std::ofstream out(container, writeMode(truncate));
  if (!out.is_open()) return false;
  std::string bytes;
  ql::common::append_le<std::uint64_t>(bytes, kBasetimeHeaderBytes + kBasetimeRowBytes * rows);
  ql::common::append_le<std::uint64_t>(bytes, kBasetimeType);
  ql::common::append_le<std::uint64_t>(bytes, data.base_time);
  ql::common::append_le<std::uint64_t>(bytes, rows);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.clear();
  for (std::uint64_t i = 0; i < rows * kBasetimeValuesPerRow && out; ++i) {
    ql::common::append_le<double>(bytes, data.values[i]);
    // A piece may end in the middle of a row, which is harmless because the pieces follow each
    // other without a gap.
    if (bytes.size() >= kCopyChunkBytes) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.clear();
    }
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

// Always starts the container afresh, because the header is patched at offset 0, so this serves
// only for the first record. The probe makes an unreadable text fail before the container is
// truncated.
bool writeBasetimeRecordFromTextFile(const std::filesystem::path& container, const std::filesystem::path& text) {
  std::ifstream probe(text, std::ios::in | std::ios::binary);
  if (!probe.is_open()) return false;
  probe.close();
  std::ofstream out(container, writeMode(true));
  if (!out.is_open()) return false;
  // The rows go out as they are read, in pieces of about 1 MiB; the header,
  // whose length and row count are known at the end, is then written over
  // the place held for it.
  out.write(std::string(kBasetimeHeaderBytes, '\0').data(), kBasetimeHeaderBytes);
  BasetimeData data;
  // The parser and flush share `data`: the parser adds values at the back while flush takes
  // written ones off the front, so data.values never shows the total.
  BasetimeTextParser parser(data);
  std::string bytes;
  std::uint64_t written_values = 0;
  const auto flush = [&](std::size_t keep) {
    // Every value but the last `keep` (those of a row not yet complete).
    const std::size_t n = data.values.size() - keep;
    bytes.clear();
    for (std::size_t i = 0; i < n; ++i) ql::common::append_le<double>(bytes, data.values[i]);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The values kept back move to the front, where the next line's values continue their row.
    data.values.erase(data.values.begin(), data.values.begin() + static_cast<std::ptrdiff_t>(n));
    written_values += n;
  };
  constexpr std::size_t kPieceValues = kCopyChunkBytes / 8;
  const bool read = forEachFileLine(text, [&](const char* begin, const char* end) {
    parser.line(begin, end);
    // Only whole rows go out here: if a row had 7 values and 20 were held, 14 would be written and
    // 6 kept.
    if (data.values.size() >= kPieceValues) flush(data.values.size() % kBasetimeValuesPerRow);
  });
  parser.finish();
  flush(0);
  // The values written must match the row count that goes into the header, or a reader would look
  // for the next record in the wrong place.
  if (!read || written_values != data.rows * kBasetimeValuesPerRow) return false;
  std::string header;
  ql::common::append_le<std::uint64_t>(header, kBasetimeHeaderBytes + kBasetimeRowBytes * data.rows);
  ql::common::append_le<std::uint64_t>(header, kBasetimeType);
  ql::common::append_le<std::uint64_t>(header, data.base_time);
  ql::common::append_le<std::uint64_t>(header, data.rows);
  out.seekp(0);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.flush();
  return static_cast<bool>(out);
}

// Stops at the first part that fails. An empty list succeeds without creating or truncating the
// container.
bool encodePartFiles(const std::filesystem::path& container,
                     const std::vector<std::pair<std::uint64_t, std::filesystem::path>>& parts) {
  std::vector<char> buffer(kCopyChunkBytes);
  bool first = true;
  for (const auto& [type, path] : parts) {
    bool ok;
    // Only the container's first record can be streamed with its header patched later; a later
    // base-time part is loaded whole, so that its row count is known before its header is
    // appended.
    if (type == kBasetimeType && first) {
      ok = writeBasetimeRecordFromTextFile(container, path);
    } else if (type == kBasetimeType) {
      BasetimeData data;
      ok = readBasetimeTextFile(path, data) && writeBasetimeRecord(container, data, false);
    } else {
      ok = appendRecordFromFile(container, type, path, first, &buffer);
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace ql::qldata_record
