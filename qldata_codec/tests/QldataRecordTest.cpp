// Record layout of the container: bytes of the basetime record checked with
// od, decoding at a start offset, and containers whose counts and lengths
// claim more than they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "TestSupport.h"
#include "common/ByteOrder.h"
#include "qldata_record/BasetimeText.h"
#include "qldata_record/FileLines.h"
#include "qldata_record/Qlslam_header_info.h"
#include "qldata_record/RecordReader.h"
#include "qldata_record/RecordWriter.h"

using namespace ql::qldata_record;
using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;

namespace {

std::string u64le(std::uint64_t v) { return ql::common::le_bytes(v); }
std::string f64le(double d) { return ql::common::le_bytes(d); }

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

TEST(QldataRecord, BasetimeRecordBytesAndTextForm) {
  ScratchDir dir;
  writeFile(dir / "basetime.txt", "123 1 2 3 4 5 6 7");
  ASSERT_TRUE(writeBasetimeRecordFromTextFile(dir / "c.qldata", dir / "basetime.txt"));
  const auto q = qltest::quote(dir / "c.qldata");
  // Header: record length 88, type 1, base time 123, one row; then 1..7 as doubles.
  EXPECT_EQ(words(qltest::run("od -An -v -tu8 -N32 " + q)), (std::vector<std::string>{"88", "1", "123", "1"}));
  EXPECT_EQ(words(qltest::run("od -An -v -j32 -tf8 " + q)),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(readFile(dir / "c.qldata").size(), 88u);

  std::vector<std::pair<std::uint64_t, std::string>> got;
  const auto report = decodeRecords(dir / "c.qldata", 0, [&](std::uint64_t t, const std::string& b) {
    got.emplace_back(t, b);
  });
  EXPECT_TRUE(report.ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 1u);
  EXPECT_EQ(got[0].second, "123\r1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000\r\n");
}

TEST(QldataRecord, BasetimeTextParsing) {
  struct Case {
    const char* text;
    std::uint64_t base_time;
    std::uint64_t rows;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"123", 123, 0, {}},
      {"123\r1 2 3 4 5 6 7\r\n8 9 10 11 12 13 14\r\n", 123, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      // 2^63 + 5 stays exact as an unsigned integer.
      {"9223372036854775813\n0.5 0 0 0 0 0 0", 9223372036854775813ull, 1, {0.5, 0, 0, 0, 0, 0, 0}},
      // A row is counted at its first number; missing values become 0.
      {"7 1 2 3", 7, 1, {1, 2, 3, 0, 0, 0, 0}},
      {"abc 1 2 3 4 5 6 7", 0, 0, {}},
  };
  for (const auto& c : cases) {
    const auto d = parseBasetimeText(std::string(c.text));
    EXPECT_EQ(d.base_time, c.base_time) << c.text;
    EXPECT_EQ(d.rows, c.rows) << c.text;
    EXPECT_EQ(d.values, c.values) << c.text;
  }
  EXPECT_EQ(formatFixed6(-0.0000004), "-0.000000");
  EXPECT_EQ(formatFixed6(1234567.1234565), "1234567.123457");
}

TEST(QldataRecord, FixedSixMatchesPrintfAcrossMagnitudes) {
  // printf's "%f" is the definition: exact ties go to the even neighbour,
  // carries run into the integer digits, signs of zero stay, and values
  // beyond the integer path's range take the general one.
  std::vector<double> values = {0.0, -0.0, 0.0078125, 0.0234375, -0.0078125, 9.9999995,
                                0.9999996, 0.0000005, 1.0000005, -1e-9, 5e-324, 2.2250738585072014e-308,
                                8.999e12, 9.0e12, 9.0e12 + 0.5, 1e15 + 0.5, 1e20, -1.7976931348623157e308,
                                123456.5e-6, 4503599627370495.5, 1700000123.123456789};
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double v;
    if (i % 2 == 0) {
      // Any bit pattern of a finite double.
      std::memcpy(&v, &state, sizeof(v));
      if (!std::isfinite(v)) continue;
    } else {
      // Decimal-looking values of every scale the part files hold, and their
      // half-way points at the sixth decimal.
      const double scale = std::pow(10.0, static_cast<int>(state % 26) - 12);
      v = static_cast<double>(static_cast<std::int64_t>(state >> 20) % 100000000) * scale;
      if (state & 1) v += 0.0000005;
      if (state & 2) v = -v;
    }
    values.push_back(v);
  }
  int mismatches = 0;
  for (const double v : values) {
    char expected[400];
    std::snprintf(expected, sizeof(expected), "%f", v);
    if (formatFixed6(v) != expected && ++mismatches <= 5)
      ADD_FAILURE() << "value " << std::hexfloat << v << ": " << formatFixed6(v) << " vs " << expected;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(QldataRecord, LongBasetimeTextStreamsToTheRecordOfItsParsedRows) {
  // Rows written out in pieces while the text is read: many pieces, piece
  // ends inside rows, rows spread over lines and a short last row. The record
  // of the rows parsed whole is the reference.
  std::string text = "77\r";
  for (int i = 0; i < 40000; ++i) {
    text += std::to_string(i) + ".125 -1 2.5e-3 3";
    text += i % 5 == 0 ? "\n" : " ";
    text += "4 5 6.000001\r\n";
  }
  text += "1 2 3\n";
  ScratchDir dir;
  writeFile(dir / "basetime.txt", text);
  ASSERT_TRUE(writeBasetimeRecordFromTextFile(dir / "streamed.qldata", dir / "basetime.txt"));
  const BasetimeData whole = parseBasetimeText(text);
  ASSERT_EQ(whole.rows, 40001u);
  ASSERT_TRUE(writeBasetimeRecord(dir / "whole.qldata", whole));
  EXPECT_TRUE(qltest::cmpSame(dir / "streamed.qldata", dir / "whole.qldata"));
}

TEST(QldataRecord, FileLinesAcrossBlockEnds) {
  // Lines that straddle the ends of the read blocks, one longer than a block,
  // CR LF and bare LF ends, empty lines, and files with and without a last LF.
  std::string text;
  for (int i = 0; text.size() < 2 * kLineBlockBytes + 1000; ++i)
    text += std::to_string(i) + (i % 3 ? " 1.5 2.5\r\n" : "\n") + (i % 1000 == 7 ? "\n" : "");
  text += std::string(kLineBlockBytes + 17, 'x') + "\r\n" + "\r\n" + "last";
  ScratchDir dir;
  for (const std::string& content : {text, text + "\n", std::string("\n"), std::string()}) {
    writeFile(dir / "lines.txt", content);
    std::vector<std::string> expected;
    for (std::size_t start = 0; start < content.size();) {
      std::size_t end = std::min(content.find('\n', start), content.size());
      std::string line = content.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      expected.push_back(line);
      start = end + 1;
    }
    std::vector<std::string> got;
    ASSERT_TRUE(forEachFileLine(dir / "lines.txt", [&](const char* b, const char* e) { got.emplace_back(b, e); }));
    EXPECT_EQ(got.size(), expected.size()) << content.size();
    EXPECT_TRUE(got == expected) << content.size();
  }
  EXPECT_FALSE(forEachFileLine(dir / "missing.txt", [](const char*, const char*) {}));
}

TEST(QldataRecord, DecodeAtStartOffsetYieldsTypesAndBytes) {
  ScratchDir dir;
  writeFile(dir / "b.txt", "5\r\n1 2 3 4 5 6 7\r\n");
  writeFile(dir / "rtk_raw.txt", "$GPGGA,1\r\n$GPGGA,2\r\n");
  writeFile(dir / "imu.txt", qltest::patternBytes(3000, 1));
  ASSERT_TRUE(encodePartFiles(dir / "c.qldata", {{1, dir / "b.txt"}, {2, dir / "imu.txt"}, {11, dir / "rtk_raw.txt"}}));
  // The container appended to 1000 bytes of other data.
  writeFile(dir / "joined.bin", std::string(1000, 'x') + readFile(dir / "c.qldata"));

  for (const auto& [file, offset] : {std::pair{"c.qldata", 0}, std::pair{"joined.bin", 1000}}) {
    std::vector<std::pair<std::uint64_t, std::string>> got;
    const auto report = decodeRecords(dir / file, offset, [&](std::uint64_t t, const std::string& b) {
      got.emplace_back(t, b);
    });
    EXPECT_TRUE(report.ok()) << file;
    EXPECT_EQ(report.records, 3u);
    ASSERT_EQ(got.size(), 3u) << file;
    EXPECT_EQ(got[0].second, "5\r1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000\r\n");
    EXPECT_EQ(got[1], (std::pair<std::uint64_t, std::string>{2, qltest::patternBytes(3000, 1)}));
    EXPECT_EQ(got[2], (std::pair<std::uint64_t, std::string>{11, "$GPGGA,1\r\n$GPGGA,2\r\n"}));
  }
  // Only the wanted type is read.
  std::vector<std::uint64_t> types;
  decodeRecords(
      dir / "joined.bin", 1000, [&](std::uint64_t t, const std::string&) { types.push_back(t); },
      [](std::uint64_t t) { return t == 11; });
  EXPECT_EQ(types, (std::vector<std::uint64_t>{11}));
  // The same records as part files.
  const auto report = decodeRecordsToFiles(dir / "joined.bin", 1000, {{11, dir / "out11.txt"}, {2, dir / "out2.txt"}});
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(readFile(dir / "out11.txt"), "$GPGGA,1\r\n$GPGGA,2\r\n");
  EXPECT_TRUE(qltest::cmpSame(dir / "out2.txt", dir / "imu.txt"));
}

TEST(QldataRecord, CorruptContainersAreReportedAndBounded) {
  const std::string good = u64le(24 + 4) + u64le(3) + u64le(4) + "abcd";
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t delivered;       // complete records handed to the sink
    std::size_t max_file_bytes;  // upper bound of an extracted part
  };
  const Case cases[] = {
      {"record length past the end", good + u64le(1u << 30) + u64le(2) + u64le((1u << 30) - 24) + "xyz", 1, 3},
      {"payload length larger than the record", good + u64le(24 + 3) + u64le(2) + u64le(1ull << 40) + "xyz", 1, 3},
      {"basetime rows larger than the record",
       u64le(32 + 56) + u64le(1) + u64le(9) + u64le(1ull << 60) + std::string(56, '\0') + good, 1, 70},
      {"header cut by the end", good + std::string(12, '\x01'), 1, 0},
      {"record length 0", u64le(0) + u64le(2) + u64le(1ull << 50) + "xyz" + good, 0, 3 + good.size()},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    writeFile(dir / "c.qldata", c.bytes);
    std::size_t delivered = 0;
    auto report = decodeRecords(dir / "c.qldata", 0, [&](std::uint64_t, const std::string&) { ++delivered; });
    EXPECT_FALSE(report.ok()) << c.name;
    EXPECT_FALSE(report.problems.empty()) << c.name;
    EXPECT_EQ(delivered, c.delivered) << c.name;

    report = decodeRecordsToFiles(dir / "c.qldata", 0, {{1, dir / "1.txt"}, {2, dir / "2.bin"}});
    EXPECT_FALSE(report.problems.empty()) << c.name;
    for (const char* out : {"1.txt", "2.bin"}) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(dir / out, ec);
      if (!ec) EXPECT_LE(size, c.max_file_bytes) << c.name << " " << out;
    }
  }
}

TEST(QldataRecord, WritersReportFailure) {
  ScratchDir dir;
  writeFile(dir / "part.txt", "x");
  EXPECT_FALSE(appendRecordFromFile(dir / "no_such_folder/c.qldata", 2, dir / "part.txt", false));
  EXPECT_FALSE(appendRecordFromFile(dir / "c.qldata", 2, dir / "missing.txt", false));
  EXPECT_FALSE(std::filesystem::exists(dir / "c.qldata"));
  EXPECT_FALSE(writeBasetimeRecordFromTextFile(dir / "c.qldata", dir / "missing.txt"));
  EXPECT_FALSE(encodePartFiles(dir / "c.qldata", {{1, dir / "part.txt"}, {2, dir / "missing.txt"}}));
}

// The section table and the header's length fields describe one layout: each
// section's length lands at the table's offset with the table's width, reads
// back, and a length one past the field's range is refused.
TEST(QlslamSections, TableMatchesTheHeaderFields) {
  using namespace ql::qldata_record;
  std::size_t expected_offset = 8;
  for (std::size_t k = 0; k < kQlslamSectionCount; ++k) {
    const Qlslam_section& s = kQlslamSections[k];
    SCOPED_TRACE(s.field);
    if (expected_offset == 54) expected_offset = 56;  // bytes 54-55 belong to no section
    EXPECT_EQ(s.offset, expected_offset);
    expected_offset += s.width;
    const std::uint64_t max = s.width == 8 ? ~0ull : (1ull << (8 * s.width)) - 1;
    Qlslam_header_info h;
    ASSERT_TRUE(h.set_section_length(k, max));
    if (s.width < 8) EXPECT_FALSE(h.set_section_length(k, max + 1));
    EXPECT_EQ(h.section_length(k), max);
    const auto bytes = h.to_bytes();
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < s.width; ++i) stored |= std::uint64_t{bytes[s.offset + i]} << (8 * i);
    EXPECT_EQ(stored, max);
    std::size_t nonzero = 0;
    for (const auto b : bytes) nonzero += b != 0;
    EXPECT_EQ(nonzero, s.width);  // no other field was touched
    EXPECT_EQ(Qlslam_header_info::from_bytes(bytes).section_lengths()[k], max);
    EXPECT_NE(h.to_text().find(std::string("> ") + s.field + ": " + std::to_string(max) + "\n"), std::string::npos);
  }
  EXPECT_EQ(expected_offset, kQlslamHeaderBytes);
}
