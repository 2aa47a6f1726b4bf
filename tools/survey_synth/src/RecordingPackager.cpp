/*
 * Packs files from disk into single recording files in three layouts. Two of them write a header
 * holding the part lengths and then the parts back to back, so lengths are measured first and each
 * copy is checked against its length. Those two write to a temporary file that is renamed at the
 * end, so a failed copy leaves an existing target as it was. The third layout is left to a
 * separate writer class.
 */
#include "survey_synth/RecordingPackager.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "ht_zephrin/HtZephrinWriter.h"
#include "qldata_record/Qlslam_header_info.h"

namespace ql::survey {
namespace fs = std::filesystem;
namespace {

// Returns false so that a caller can report and leave in one statement; error may be null.
bool packFail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool sizeOf(const std::string& path, std::uint64_t* size, std::string* error) {
  std::error_code ec;
  const auto s = fs::file_size(ql::common::pathFromUtf8(path), ec);
  if (ec) return packFail(error, "cannot read " + path + ": " + ec.message());
  *size = s;
  return true;
}

// Appends the whole file to out in 1 MiB pieces; checks that exactly
// `expected` bytes were copied (the file may not change meanwhile).
bool appendFile(std::ofstream& out, const std::string& path, std::uint64_t expected, std::vector<char>& buf,
                std::string* error) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  if (!in) return packFail(error, "cannot open " + path);
  std::uint64_t copied = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize n = in.gcount();
    // The last read sets the stream's fail state but may still have delivered bytes, so the count
    // decides. With a 1 MiB buffer, a 2.5 MiB file gives two full pieces and one of 0.5 MiB.
    if (n <= 0) break;
    out.write(buf.data(), n);
    copied += static_cast<std::uint64_t>(n);
  }
  // The header already announces expected, so a different length would shift the parts that
  // follow.
  if (copied != expected) return packFail(error, path + " changed while it was packed");
  if (!out) return packFail(error, "write error while packing " + path);
  return true;
}

// Opens path + ".part" for writing; commit() renames it over path.
class TempOutput {
 public:
  explicit TempOutput(const std::string& path) : target_(ql::common::pathFromUtf8(path)), tmp_(target_) {
    // The suffix is added to the whole name, so a.bin becomes a.bin.part in the same folder and
    // the rename need not cross file systems.
    tmp_ += ".part";
    out_.open(tmp_, std::ios::binary | std::ios::trunc);
  }
  // Without a successful commit the temporary file is removed. It is closed first because some
  // platforms refuse to delete an open file, and the error_code overload keeps the destructor from
  // throwing.
  ~TempOutput() {
    if (!committed_) {
      out_.close();
      std::error_code ec;
      fs::remove(tmp_, ec);
    }
  }
  std::ofstream& stream() { return out_; }
  bool ok() const { return static_cast<bool>(out_); }
  bool commit(std::string* error) {
    out_.flush();
    // Buffered data may fail to reach the disk only at the flush or the close, so both are checked
    // before the rename replaces the target.
    if (!out_) return packFail(error, "write error on " + ql::common::pathToUtf8(target_));
    out_.close();
    if (out_.fail()) return packFail(error, "write error on " + ql::common::pathToUtf8(target_));
    std::error_code ec;
    fs::rename(tmp_, target_, ec);
    if (ec) return packFail(error, "cannot rename to " + ql::common::pathToUtf8(target_) + ": " + ec.message());
    // Set only after the rename, so that a failed rename still has its temporary file removed.
    committed_ = true;
    return true;
  }

 private:
  fs::path target_;
  fs::path tmp_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace

bool writeQlslam(const std::string& path, const QlslamSections& s, std::string* error) {
  using ql::qldata_record::Qlslam_header_info;
  // In the order of the recording's sections.
  const std::string* files[ql::qldata_record::kQlslamSectionCount] = {
      &s.lidar_pcap, &s.imu_text, &s.gnss_text, &s.imu_origin_log, &s.correction_csv, &s.markinfo,
      &s.loop_markinfo, &s.basetime, &s.status_yaml, &s.video_timestamps, &s.rtkimu};
  std::uint64_t len[ql::qldata_record::kQlslamSectionCount] = {};
  Qlslam_header_info h;
  for (int i = 0; i < 11; ++i) {
    // An empty path means the section is absent: its length stays 0 and it is not counted. A named
    // file of zero bytes is counted.
    if (files[i]->empty()) continue;
    if (!sizeOf(*files[i], &len[i], error)) return false;
    ++h.source_data_num;
  }
  // All lengths must be in the header before to_bytes() below turns it into the leading bytes.
  for (std::size_t i = 0; i < 11; ++i) {
    if (!h.set_section_length(i, len[i])) return packFail(error, *files[i] + " is too long for its header field");
  }

  TempOutput out(path);
  if (!out.ok()) return packFail(error, "cannot create " + path);
  const auto bytes = h.to_bytes();
  out.stream().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::vector<char> buf(1 << 20);
  for (int i = 0; i < 11; ++i) {
    if (len[i] == 0 && files[i]->empty()) continue;
    if (!appendFile(out.stream(), *files[i], len[i], buf, error)) return false;
  }
  return out.commit(error);
}

std::string qlxslamHeaderYaml(const std::vector<std::string>& names, const std::vector<std::uint64_t>& sizes) {
  // Flow style keeps the header on one line; names are quoted so that any
  // file name stays one YAML scalar.
  std::string y = "{file_list: [";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) y += ", ";
    y += "\"";
    for (char c : names[i]) {
      // Quotes and backslashes get a backslash in front, so a"b is written as a\"b inside the
      // quoted scalar.
      if (c == '"' || c == '\\') y += '\\';
      y += c;
    }
    y += "\"";
  }
  y += "], file_size_list: [";
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i) y += ", ";
    y += std::to_string(sizes[i]);
  }
  y += "]}";
  return y;
}

// XORs each byte with the low byte of a table entry, repeating after seven, so byte 7 uses entry 0
// again. A second pass with the same table restores the line.
void scrambleQlxslamHeader(std::string& line, const std::array<std::int32_t, 7>& table) {
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char>(static_cast<std::uint8_t>(line[i]) ^ static_cast<std::uint8_t>(table[i % 7] & 0xFF));
}

bool writeQlxslam(const std::string& path, const NamedParts& parts, std::string* error) {
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  for (const auto& [name, file] : parts) {
    if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
      return packFail(error, "part name holds a line break: " + name);
    std::uint64_t n = 0;
    if (!sizeOf(file, &n, error)) return false;
    names.push_back(name);
    sizes.push_back(n);
  }
  std::string line = qlxslamHeaderYaml(names, sizes);
  scrambleQlxslamHeader(line, ql::common::qlxslamHeaderTable());
  // Checked after the XOR, which can produce a line feed from other bytes; a reader that takes the
  // first line as the header would then stop too early.
  if (line.find('\n') != std::string::npos)
    return packFail(error, "the configured header table scrambles a header byte into a line feed");

  TempOutput out(path);
  if (!out.ok()) return packFail(error, "cannot create " + path);
  out.stream().write(line.data(), static_cast<std::streamsize>(line.size()));
  out.stream().put('\n');
  std::vector<char> buf(1 << 20);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // sizes was filled in the order of parts, so index i pairs each file with the length the
    // header announces for it.
    if (!appendFile(out.stream(), parts[i].second, sizes[i], buf, error)) return false;
  }
  return out.commit(error);
}

bool writeDeviceDataFile(const std::string& path, const std::string& product, const std::string& serial_number,
                         const NamedParts& parts, std::string* error) {
  ht_zephrin::HtZephrinWriter writer(product, serial_number);
  for (const auto& [kind, file] : parts) {
    if (!writer.add_file(kind, ql::common::pathFromUtf8(file)))
      return packFail(error, "cannot add " + file + " as " + kind);
  }
  return writer.write(ql::common::pathFromUtf8(path), error);
}

}  // namespace ql::survey
