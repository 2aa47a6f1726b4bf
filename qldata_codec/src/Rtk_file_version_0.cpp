#include "qldata_codec/Rtk_file_version_0.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_record/BasetimeText.h"

namespace fs = std::filesystem;

static_assert(std::numeric_limits<double>::is_iec559, "records hold IEEE 754 doubles");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are read and written in host byte order");

namespace {

constexpr std::size_t kHeaderBytes = sizeof(Rtk_encode_header);
constexpr std::size_t kRecordBytes = sizeof(Rtk_point_data_version_0);
constexpr std::uint32_t kColumns = Rtk_point_data_version_0::kValues;
constexpr std::size_t kReserveRecords = 18000;
constexpr std::size_t kWriteBlockBytes = 1048576;
constexpr std::size_t kReadBlockBytes = 1024;

// The C library's atof rule in the C locale ('.' as the decimal point
// whatever the process locale): the longest leading decimal or hexadecimal
// number ("0x10" is 16), "inf", "infinity" and "nan" in any case; 0 when the
// token has no leading number, +-HUGE_VAL beyond the range of a double.
double leadingNumber(const std::string& token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c_locale == static_cast<locale_t>(0)) return std::strtod(token.c_str(), nullptr);
  return strtod_l(token.c_str(), nullptr, c_locale);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The record of one text line; false when the line holds no token.
bool recordFromLine(const std::string& line, Rtk_point_data_version_0& record) {
  record.clear();
  std::size_t pos = 0;
  int column = 0;
  while (column < Rtk_point_data_version_0::kValues) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos == line.size()) break;
    const std::size_t end = std::find_if(line.begin() + static_cast<std::ptrdiff_t>(pos), line.end(), isBlank) -
                            line.begin();
    record.data[column++] = leadingNumber(line.substr(pos, end - pos));
    pos = end;
  }
  return column > 0;
}

// A status or extra integer stored as a double, truncated toward zero and
// held to the 32-bit range (NaN reads as 0).
int truncatedInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Writes through a working name and renames it over `path` once every byte
// is written, so that a failed write never leaves a partial file behind.
template <typename Writer>
bool writeWholeFile(const fs::path& path, Writer&& write) {
  fs::path work = path;
  work += ".writing";
  std::ofstream out(work, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  write(out);
  out.flush();
  out.close();
  std::error_code ec;
  if (!out.fail()) {
    fs::rename(work, path, ec);
    if (!ec) return true;
  }
  fs::remove(work, ec);
  return false;
}

}  // namespace

void get_rtk_encode_file_version_0(const std::string& out_bin, const std::string& in_txt) {
  std::vector<Rtk_point_data_version_0> records;
  records.reserve(kReserveRecords);
  std::ifstream in(ql::common::pathFromUtf8(in_txt), std::ios::binary);
  std::string line;
  // A blank line carries no row; it would otherwise become a record of zeros
  // at time 0.
  Rtk_point_data_version_0 record;
  while (in.is_open() && records.size() < std::numeric_limits<std::uint32_t>::max() && std::getline(in, line)) {
    if (!recordFromLine(line, record)) continue;
    std::printf("%d --- ", static_cast<int>(records.size()));
    record.print();
    records.push_back(record);
  }
  std::printf("> sizeof rtk_point: %d\r\n", static_cast<int>(kRecordBytes));

  Rtk_encode_header header;
  header.rows = static_cast<std::uint32_t>(records.size());
  header.cols = kColumns;
  header.version = 0;

  const bool written = writeWholeFile(ql::common::pathFromUtf8(out_bin), [&](std::ofstream& out) {
    out.write(reinterpret_cast<const char*>(&header), kHeaderBytes);
    const char* bytes = reinterpret_cast<const char*>(records.data());
    const std::size_t total = records.size() * kRecordBytes;
    for (std::size_t done = 0; done < total && out;) {
      const std::size_t n = std::min(kWriteBlockBytes, total - done);
      out.write(bytes + done, static_cast<std::streamsize>(n));
      out.flush();
      done += n;
    }
  });
  if (!written) std::printf("> can't write %s\r\n", out_bin.c_str());
}

void decode_rtk_file_version_0(const std::string& out_txt, const std::string& in_bin) {
  Rtk_encode_header header;
  std::uint64_t file_rows = 0;
  std::ifstream in(ql::common::pathFromUtf8(in_bin), std::ios::binary);
  if (in.is_open()) {
    in.read(reinterpret_cast<char*>(&header), kHeaderBytes);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(ql::common::pathFromUtf8(in_bin), ec);
    if (!ec && size > kHeaderBytes) file_rows = (size - kHeaderBytes) / kRecordBytes;
    in.clear();
  }
  std::printf("> sizeof header: %d\r\n", static_cast<int>(kHeaderBytes));
  std::printf("> decode rtk datan: %u, cols: %u, version: %u\r\n", header.rows, kColumns, header.version);
  // The header's count is only a claim: the records are bounded by what the
  // file holds, so a damaged header neither allocates nor writes rows that
  // are not there.
  const std::uint64_t rows = std::min<std::uint64_t>(header.rows, file_rows);
  if (rows < header.rows) {
    std::printf("> rtk file holds %" PRIu64 " of %u rows\r\n", rows, header.rows);
  }

  std::vector<Rtk_point_data_version_0> records(static_cast<std::size_t>(rows));
  const std::uint64_t total = rows * kRecordBytes;
  std::printf("> total_byte: %" PRIu64 ", read_round: %" PRIu64 ", left: %" PRIu64 "\r\n", total,
              total / kReadBlockBytes, total % kReadBlockBytes);
  char* area = reinterpret_cast<char*>(records.data());
  for (std::uint64_t done = 0; done < total && in;) {
    const std::uint64_t n = std::min<std::uint64_t>(kReadBlockBytes, total - done);
    in.read(area + done, static_cast<std::streamsize>(n));
    done += n;
  }
  in.close();

  const Base_qldata_sub_pack text_form;
  const bool written = writeWholeFile(ql::common::pathFromUtf8(out_txt), [&](std::ofstream& out) {
    std::string line;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Rtk_point_data_version_0& r = records[i];
      std::printf("%d --- ", static_cast<int>(i));
      r.print();
      line.clear();
      for (int c = 0; c < Rtk_point_data_version_0::kValues; ++c) {
        if (c) line += ' ';
        if (c <= 3)
          line += ql::qldata_record::formatFixed6(r.data[c]);  // timestamp, x, y, z
        else if (c == 7 || c == 8)
          line += std::to_string(truncatedInt(r.data[c]));  // status, extra_int
        else
          line += text_form.double_to_string(r.data[c]);  // latitude .. height, extra_real, height_offset
      }
      line += "\r\n";
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
  });
  if (!written) std::printf("> can't write %s\r\n", out_txt.c_str());
}
