/*
 * Checks the conversion of RTK text lines into a binary file and back, where the file is a 64-byte
 * header followed by one 88-byte record of eleven doubles per line. Both conversion functions take
 * the output path first and the input path second. Encoder output is also read by a Python script
 * or straight from the bytes, and the decoder is fed files made by numpy, so a mistake shared by
 * the two directions cannot cancel out. The remaining tests cut files short, falsify the row count
 * and copy the record types. Python 3 with numpy must be installed at the path used here.
 */
#include "qldata_codec/Rtk_file_version_0.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/Utf8Path.h"

namespace {

using qltest::quote;
using qltest::readFile;
using qltest::run;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

// The conversion functions take UTF-8 strings, so scratch paths pass through here first.
std::string u8(const fs::path& p) { return ql::common::pathToUtf8(p); }

// Splits at CR LF pairs only, so output ending in a bare line feed would stay in one piece and
// fail the line counts. A final CR LF adds no empty entry, and a last line without one is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// Splitting on white space hides trailing blanks and line ends, so tests that care about those
// must look at the raw text.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

}  // namespace

TEST(Rtk_file_version_0, ThreeLinesEncodeToHeaderAndRecordsThatStructDecodes) {
  ScratchDir dir;
  // The first line carries more than eleven columns and the rest must be dropped. The second has
  // no blank before its line end, unlike the others.
  writeFile(dir / "rtk.txt",
            "1700000000.100000 1.5 -2.25 3.0 0.5 0.1 10.5 4 21 0.25 -1.5 2.5,17 1 2 3 \r\n"
            "1700000000.200000 4 5 6 0.51 0.11 11 5 22 0.5 -2\r\n"
            "1700000000.300000 7 8 9 0.52 0.12 12 1 23 0.75 -3 \r\n");
  get_rtk_encode_file_version_0(u8(dir / "rtk.bin"), u8(dir / "rtk.txt"));
  ASSERT_EQ(fs::file_size(dir / "rtk.bin"), 64u + 3u * 88u);

  // Independent reader: header fields, reserved bytes and the 33 doubles.
  const std::string script =
      "import struct,sys\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "r,c,v=struct.unpack_from('<3I',b,0)\n"
      "print(r,c,v,b[12:64]==bytes(52))\n"
      "for i in range(r): print(' '.join(repr(x) for x in struct.unpack_from('<11d',b,64+88*i)))\n";
  writeFile(dir / "read.py", script);
  const std::string out = run("/usr/bin/python3 " + quote(dir / "read.py") + " " + quote(dir / "rtk.bin"));
  // Python's repr prints the shortest text that reads back to the same double, so equal text here
  // means that the stored values are exact.
  EXPECT_EQ(out,
            "3 11 0 True\n"
            "1700000000.1 1.5 -2.25 3.0 0.5 0.1 10.5 4.0 21.0 0.25 -1.5\n"
            "1700000000.2 4.0 5.0 6.0 0.51 0.11 11.0 5.0 22.0 0.5 -2.0\n"
            "1700000000.3 7.0 8.0 9.0 0.52 0.12 12.0 1.0 23.0 0.75 -3.0\n");
}

TEST(Rtk_file_version_0, DecodedFieldsFollowTheirColumnFormats) {
  ScratchDir dir;
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  // Columns 0 to 3 print six decimals. The long number in column 5 keeps 15 significant digits, so
  // 1234567.123456789 becomes 1234567.12345679. Columns 7 and 8 print as integers, cut towards
  // zero (3.9 gives 3, -3.9 gives -3) and held to the 32-bit range, so 1e12 gives 2147483647.
  const Case cases[] = {
      {"12.25 1 2 3 0.1 1234567.123456789 10 4 21 0.5 1.25e-7",
       {"12.250000", "1.000000", "2.000000", "3.000000", "0.1", "1234567.12345679", "10", "4", "21", "0.5",
        "1.25e-07"}},
      {"0 0 0 0 0 0 0 3.9 -3.9 0 0", {"0.000000", "0.000000", "0.000000", "0.000000", "0", "0", "0", "3", "-3", "0", "0"}},
      // Missing columns are 0; tokens read their leading number only.
      {"5 12abc abc +2 -", {"5.000000", "12.000000", "0.000000", "2.000000", "0", "0", "0", "0", "0", "0", "0"}},
      {"1 2 3 4 5 6 7 1e12 -1e12 nan 8",
       {"1.000000", "2.000000", "3.000000", "4.000000", "5", "6", "7", "2147483647", "-2147483648", "nan", "8"}},
  };
  for (const auto& c : cases) {
    writeFile(dir / "in.txt", std::string(c.line) + "\n");
    get_rtk_encode_file_version_0(u8(dir / "rtk.bin"), u8(dir / "in.txt"));
    decode_rtk_file_version_0(u8(dir / "out.txt"), u8(dir / "rtk.bin"));
    const std::string text = readFile(dir / "out.txt");
    const auto ls = lines(text);
    ASSERT_EQ(ls.size(), 1u) << c.line;
    EXPECT_EQ(fields(ls[0]), c.expected) << c.line;
    // Compares the last character of the final field plus CR LF with the end of the file, for
    // instance "7\r\n" after 1.25e-07. A blank in between would go unnoticed in the field
    // comparison above.
    EXPECT_EQ(text.substr(text.size() - 3), c.expected.back().substr(c.expected.back().size() - 1) + "\r\n")
        << "no space after the last field";
  }
}

TEST(Rtk_file_version_0, NumbersAreReadAsTheCLibraryReadsThem) {
  ScratchDir dir;
  struct Case {
    const char* token;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The longest valid start of a token counts. "0x" has no hex digit after it, so just the 0 is
  // read, and "1,5" stops at the comma. -0x1.8p1 is -1.5 times 2, which is -3. Values too large
  // become infinity and 1e-400 becomes 0.
  const Case cases[] = {
      {"0x10", 16},
      {"0X1p4", 16},
      {"-0x1.8p1", -3},
      {"+0x0.8", 0.5},
      {"0x", 0},
      {"0xg", 0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INFx", inf},
      {"1e999", inf},
      {"-1e999", -inf},
      {"1e-400", 0},
      {"12abc", 12},
      {"1,5", 1},
      {"+-1", 0},
      {"--1", 0},
      {".5", 0.5},
      {"5.", 5},
      {"1e", 1},
      {"-", 0},
  };
  std::string text;
  for (const auto& c : cases) text += std::string(c.token) + "\n";
  // The NaN spellings cannot sit in the table, since NaN fails an equality check. They share one
  // extra row, in columns 0 to 2.
  text += "nan -NAN(12) NaNx\n";
  writeFile(dir / "in.txt", text);
  testing::internal::CaptureStdout();
  get_rtk_encode_file_version_0(u8(dir / "rtk.bin"), u8(dir / "in.txt"));
  testing::internal::GetCapturedStdout();
  const std::string bin = readFile(dir / "rtk.bin");
  const std::size_t n = sizeof cases / sizeof cases[0];
  // Twenty tokens and the NaN row make 64 + 21 * 88 = 1912 bytes. This must stop the test on a
  // mismatch, because the reads below go straight into the buffer.
  ASSERT_EQ(bin.size(), 64u + (n + 1) * 88u);
  auto value = [&](std::size_t row, std::size_t column) {
    double v;
    // Copying the bytes avoids reading a double through a char pointer. Row 2, column 1 lies at 64
    // + 176 + 8 = 248.
    std::memcpy(&v, bin.data() + 64 + 88 * row + 8 * column, sizeof v);
    return v;
  };
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(value(i, 0), cases[i].expected) << cases[i].token;
  for (std::size_t column = 0; column < 3; ++column) EXPECT_TRUE(std::isnan(value(n, column))) << column;
  EXPECT_EQ(value(n, 3), 0.0);
}

TEST(Rtk_file_version_0, BlankLinesGiveNoRecordAndMissingInputsGiveEmptyFiles) {
  ScratchDir dir;
  // Two of the four lines are blank, one of them holding just spaces. The last has no line end and
  // still counts, which leaves two records.
  writeFile(dir / "in.txt", "1 2 3 4 5 6 7 4 0 0 0\r\n\r\n   \r\n2 2 3 4 5 6 7 4 0 0 0");
  get_rtk_encode_file_version_0(u8(dir / "rtk.bin"), u8(dir / "in.txt"));
  EXPECT_EQ(fs::file_size(dir / "rtk.bin"), 64u + 2u * 88u);

  get_rtk_encode_file_version_0(u8(dir / "empty.bin"), u8(dir / "missing.txt"));
  const std::string empty = readFile(dir / "empty.bin");
  ASSERT_EQ(empty.size(), 64u);
  // A missing input gives a header with zero rows, but the column count of 11 is still written.
  // The explicit length is needed because the expected bytes contain zeros.
  EXPECT_EQ(empty.substr(0, 12), std::string("\0\0\0\0\x0B\0\0\0\0\0\0\0", 12));

  decode_rtk_file_version_0(u8(dir / "out.txt"), u8(dir / "missing.bin"));
  ASSERT_TRUE(fs::exists(dir / "out.txt"));
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 0u);
}

// A record of 88 bytes does not divide 1024, so records straddle the read rounds and their halves
// must be joined correctly.
TEST(Rtk_file_version_0, LongFileReadsIn1024ByteRoundsAndIgnoresColumnField) {
  ScratchDir dir;
  // numpy writes the binary file on its own: 12,000 rows, row i holding
  // timestamp 1000 + i / 8, status 4 and extra_int i. The second file's
  // column field is 0.
  const std::string script =
      "import numpy as np,sys\n"
      "n=12000\n"
      "d=np.zeros((n,11),'<f8')\n"
      "d[:,0]=1000+np.arange(n)/8.0; d[:,4]=0.5; d[:,7]=4; d[:,8]=np.arange(n)\n"
      "for path,cols in ((sys.argv[1],11),(sys.argv[2],0)):\n"
      "  h=np.zeros(16,'<u4'); h[0]=n; h[1]=cols\n"
      "  open(path,'wb').write(h.tobytes()+d.tobytes())\n";
  writeFile(dir / "make.py", script);
  run("/usr/bin/python3 " + quote(dir / "make.py") + " " + quote(dir / "a.bin") + " " + quote(dir / "b.bin"));
  ASSERT_EQ(fs::file_size(dir / "a.bin"), 64u + 1056000u);

  testing::internal::CaptureStdout();
  decode_rtk_file_version_0(u8(dir / "a.txt"), u8(dir / "a.bin"));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("> decode rtk datan: 12000, cols: 11, version: 0\r\n"), std::string::npos);
  // 1031 rounds of 1024 bytes cover 1055744 of the 1056000 bytes, leaving 256 for a last short
  // read.
  EXPECT_NE(console.find("> total_byte: 1056000, read_round: 1031, left: 256\r\n"), std::string::npos);

  decode_rtk_file_version_0(u8(dir / "b.txt"), u8(dir / "b.bin"));
  const std::string a = readFile(dir / "a.txt");
  // Equal text shows that a column field of 0 changes nothing: the record layout is fixed at
  // eleven values.
  EXPECT_EQ(a, readFile(dir / "b.txt"));
  const auto ls = lines(a);
  ASSERT_EQ(ls.size(), 12000u);
  EXPECT_EQ(ls[0], "1000.000000 0.000000 0.000000 0.000000 0.5 0 0 4 0 0 0");
  // The last row checks that nothing slipped over the whole length: 1000 + 11999 / 8 is 2499.875.
  EXPECT_EQ(ls[11999], "2499.875000 0.000000 0.000000 0.000000 0.5 0 0 4 11999 0 0");
}

TEST(Rtk_file_version_0, RowCountIsBoundedByWhatTheFileHolds) {
  ScratchDir dir;
  writeFile(dir / "in.txt", "1 2 3 4 5 6 7 4 21 0 0\n2 2 3 4 5 6 7 4 22 0 0\n3 2 3 4 5 6 7 4 23 0 0\n");
  get_rtk_encode_file_version_0(u8(dir / "rtk.bin"), u8(dir / "in.txt"));
  const std::string whole = readFile(dir / "rtk.bin");
  struct Case {
    std::uint32_t claimed_rows;
    std::size_t kept_bytes;
    std::size_t expected_lines;
  };
  // The complete file has 328 bytes. Keeping 64 + 2 * 88 + 40 = 280 leaves two whole records, and
  // the 40 spare bytes must not become a third. The largest 32-bit count would overflow if it were
  // multiplied by 88 in 32 bits.
  const Case cases[] = {
      {3, whole.size(), 3},
      {3, 64 + 2 * 88 + 40, 2},  // third record cut short
      {1000, whole.size(), 3},   // header claims more than the file holds
      {0xFFFFFFFFu, whole.size(), 3},
      {2, whole.size(), 2},  // a record beyond the claimed rows is not read
      {5, 30, 0},            // shorter than a header
  };
  for (const auto& c : cases) {
    std::string bytes = whole.substr(0, c.kept_bytes);
    // Overwrites the row count, the first four bytes of the header, lowest byte first. The size
    // test keeps the patch inside a short file.
    for (int i = 0; i < 4 && i < static_cast<int>(bytes.size()); ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<char>((c.claimed_rows >> (8 * i)) & 0xFF);
    writeFile(dir / "cut.bin", bytes);
    decode_rtk_file_version_0(u8(dir / "out.txt"), u8(dir / "cut.bin"));
    const auto ls = lines(readFile(dir / "out.txt"));
    ASSERT_EQ(ls.size(), c.expected_lines) << c.claimed_rows << " " << c.kept_bytes;
    // Column 8 was written as 21, 22 and 23, so it identifies each record.
    for (std::size_t i = 0; i < ls.size(); ++i)
      EXPECT_EQ(fields(ls[i])[8], std::to_string(21 + i)) << "no zero rows in place of missing records";
  }
}

TEST(Rtk_file_version_0, RecordTypesCopyAndClearAllBytes) {
  Rtk_point_data_version_0 p;
  for (double v : p.data) EXPECT_EQ(v, 0.0);
  for (int i = 0; i < 11; ++i) p.data[i] = i + 0.5;
  Rtk_point_data_version_0 q;
  // Assigns to an existing object, while the move below goes through a constructor; both must
  // carry the eleven values.
  q = p;
  EXPECT_EQ(std::vector<double>(q.data, q.data + 11), std::vector<double>(p.data, p.data + 11));
  Rtk_point_data_version_0 r(std::move(q));
  EXPECT_EQ(r.data[10], 10.5);
  r.clear();
  EXPECT_EQ(r.data[10], 0.0);

  Rtk_encode_header h;
  h.rows = 3;
  h.cols = 11;
  // Sets the last reserved byte so that a copy covering just the named counters would fail the
  // comparison of the whole struct.
  h.reserved[51] = 9;
  Rtk_encode_header g;
  g = h;
  EXPECT_EQ(std::memcmp(&g, &h, sizeof(h)), 0);
  g.clear();
  // A newly made header is the reference for clear, which must also wipe the reserved byte set
  // above.
  const Rtk_encode_header zero;
  EXPECT_EQ(std::memcmp(&g, &zero, sizeof(zero)), 0);
  EXPECT_EQ(zero.rows + zero.cols + zero.version, 0u);
}
