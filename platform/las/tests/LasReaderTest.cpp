/*
 * Tests LasReader on LAS files built in memory by makeLas from a FileSpec, and the conversions of
 * coordinates to integers. Each reader test writes known raw fields, or damages single header
 * bytes, and compares what the reader returns or the message it leaves. Covered are the point
 * formats 0 to 10, variable length records, refused files, truncated data, and reading across
 * blocks and after reopening.
 */
#include "las/LasReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "LasTestFiles.h"
#include "las/LasFormat.h"

using namespace lastest;
using ql::las::LasPoint;
using ql::las::LasReader;

namespace {

// Values chosen to expose decoding slips: 60000 and 40000 turn negative if read as signed 16-bit
// numbers, the coordinates include negative ones, and neighbouring wave bytes differ, so a shift
// by one byte shows. k makes the points of a file differ from each other.
RawPoint samplePoint(int k) {
  RawPoint p;
  p.X = -100000 + k;
  p.Y = 2000000 + 7 * k;
  p.Z = -3 - k;
  p.intensity = static_cast<std::uint16_t>(60000 + k);
  p.userData = 0xA5;
  p.sourceId = static_cast<std::uint16_t>(40000 + k);
  p.gpsTime = 123456.789 + k;
  p.rgbn[0] = 65535;
  p.rgbn[1] = static_cast<std::uint16_t>(256 + k);
  p.rgbn[2] = 1;
  p.rgbn[3] = 4321;
  for (int i = 0; i < 29; ++i) p.wave[i] = static_cast<std::uint8_t>(i * 3 + k);
  return p;
}

// Reads to the end and checks that it was a clean end, not an error. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value. The stream is gone on return, so callers may
// still ask the reader for its header and counts, but not for points.
std::vector<LasPoint> readAll(const std::string& bytes, LasReader& reader) {
  std::istringstream in(bytes);
  std::vector<LasPoint> out;
  EXPECT_TRUE(reader.open(in)) << reader.error();
  LasPoint p;
  while (reader.readPoint(p)) out.push_back(p);
  EXPECT_EQ(reader.error(), "");
  return out;
}

}  // namespace

// Writes every raw field for each format, including fields the format lacks, and expects those to
// come back as zero.
TEST(LasReader, ReadsEveryPointFormat) {
  for (std::uint8_t format = 0; format <= 10; ++format) {
    SCOPED_TRACE("format " + std::to_string(format));
    FileSpec spec;
    spec.format = format;
    // Formats 6 to 10 came with LAS 1.4, whose header has 375 bytes; the wave packet formats 4 and
    // 5 need 1.3 with 235 bytes.
    spec.minor = format <= 5 ? 3 : 4;
    spec.headerSize = format <= 5 ? 235 : 375;
    for (int k = 0; k < 2; ++k) {
      RawPoint p = samplePoint(k);
      if (format <= 5) {
        // Three bits for the return, three for the number of returns, then scan direction and
        // edge: 2 + 24 + 128 = 154.
        p.returnByte = 2 | (3 << 3) | (1 << 7);  // return 2 of 3, edge of flight line
        p.classByte = 6 | (1 << 6);              // building, key-point
        p.scanAngle = -17;
      } else {
        // From format 6 on both numbers have four bits, so values above 7 are possible: 9 + 192 =
        // 201.
        p.returnByte = 9 | (12 << 4);              // return 9 of 12
        p.flagsByte = 0x05 | (2 << 4) | (1 << 6);  // synthetic+withheld, channel 2, scan direction
        p.classByte = 40;
        // The unit is 0.006 degrees: -2500 * 0.006 = -15.
        p.scanAngle = -2500;  // -15 degrees
      }
      spec.points.push_back(p);
    }
    LasReader reader;
    const auto points = readAll(makeLas(spec), reader);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(reader.header().point_data_format, format);
    for (int k = 0; k < 2; ++k) {
      const RawPoint want = spec.points[k];
      const LasPoint& got = points[k];
      EXPECT_EQ(got.X, want.X);
      EXPECT_EQ(got.Y, want.Y);
      EXPECT_EQ(got.Z, want.Z);
      EXPECT_EQ(got.intensity, want.intensity);
      EXPECT_EQ(got.user_data, want.userData);
      EXPECT_EQ(got.point_source_ID, want.sourceId);
      EXPECT_EQ(got.gps_time, ql::las::formatHasGpsTime(format) ? want.gpsTime : 0.0);
      const bool rgb = ql::las::formatHasRgb(format);
      EXPECT_EQ(got.rgb[0], rgb ? want.rgbn[0] : 0);
      EXPECT_EQ(got.rgb[1], rgb ? want.rgbn[1] : 0);
      EXPECT_EQ(got.rgb[2], rgb ? want.rgbn[2] : 0);
      EXPECT_EQ(got.rgb[3], ql::las::formatHasNir(format) ? want.rgbn[3] : 0);
      if (ql::las::formatHasWavePacket(format)) {
        EXPECT_EQ(std::memcmp(got.wave_packet, want.wave, 29), 0);
      }
      EXPECT_TRUE(got.extra_bytes.empty());
      if (format <= 5) {
        EXPECT_EQ(got.return_number, 2);
        EXPECT_EQ(got.number_of_returns, 3);
        EXPECT_EQ(got.edge_of_flight_line, 1);
        EXPECT_EQ(got.classification, 6);
        EXPECT_EQ(got.keypoint_flag, 1);
        EXPECT_EQ(got.scan_angle_rank, -17);
      } else {
        // The extended fields hold the full values; the older, narrower fields are filled from
        // them as far as they can hold them.
        EXPECT_EQ(got.extended_return_number, 9);
        EXPECT_EQ(got.extended_number_of_returns, 12);
        // The older field has three bits, so return 9 is limited to 7 rather than cut to its low
        // bits, which would give 1.
        EXPECT_EQ(got.return_number, 7);
        EXPECT_EQ(got.synthetic_flag, 1);
        EXPECT_EQ(got.withheld_flag, 1);
        EXPECT_EQ(got.keypoint_flag, 0);
        EXPECT_EQ(got.extended_scanner_channel, 2);
        EXPECT_EQ(got.scan_direction_flag, 1);
        EXPECT_EQ(got.extended_classification, 40);
        EXPECT_EQ(got.extended_scan_angle, -2500);
        // The same angle in whole degrees.
        EXPECT_EQ(got.scan_angle_rank, -15);
      }
    }
  }
}

TEST(LasReader, SkipsVariableLengthRecordsByOffsetAndHonoursLongerRecords) {
  FileSpec spec;
  spec.format = 3;
  // Five bytes more than format 3 needs; they must arrive in extra_bytes and must not shift the
  // next record.
  spec.recordLength = 34 + 5;
  spec.scale[0] = 0.001;
  spec.offset[0] = 500000;
  spec.vlrs = {{"LASF_Projection", 34735, std::string(40, 'p')}, {"someone", 7, "payload"}};
  // The records end at 227 + 54 + 40 + 54 + 7 = 382 and the points begin at 395. A reader that
  // went on from the last record instead of using the header's offset would decode the gap as a
  // point.
  spec.gapAfterVlrs = 13;  // bytes between the last record and the points
  for (int k = 0; k < 3; ++k) {
    RawPoint p = samplePoint(k);
    p.extra = std::string("ex") + char('0' + k) + "yz";
    spec.points.push_back(p);
  }
  LasReader reader;
  const auto points = readAll(makeLas(spec), reader);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(reader.header().number_of_variable_length_records, 2u);
  ASSERT_EQ(reader.header().vlrs.size(), 2u);
  for (int v = 0; v < 2; ++v) {
    const ql::las::LasVlr& vlr = reader.header().vlrs[v];
    // user_id is a field of 16 bytes that need not end in a zero, hence the bounded length.
    EXPECT_EQ(std::string(vlr.user_id, strnlen(vlr.user_id, 16)), spec.vlrs[v].userId);
    EXPECT_EQ(vlr.record_id, spec.vlrs[v].recordId);
    EXPECT_EQ(std::string(vlr.data.begin(), vlr.data.end()), spec.vlrs[v].payload);
  }
  EXPECT_EQ(reader.header().x_scale_factor, 0.001);
  EXPECT_EQ(reader.header().x_offset, 500000.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(points[k].X, spec.points[k].X);
    EXPECT_EQ(points[k].gps_time, spec.points[k].gpsTime);
    EXPECT_EQ(points[k].rgb[1], spec.points[k].rgbn[1]);
    EXPECT_EQ(std::string(points[k].extra_bytes.begin(), points[k].extra_bytes.end()), spec.points[k].extra);
  }
}

TEST(LasReader, KeepsOnlyTheRecordBytesBeforeThePointData) {
  FileSpec spec;
  spec.format = 1;
  spec.vlrs = {{"first", 1, "0123456789"}, {"second", 2, "abcdefgh"}, {"third", 3, "xyz"}};
  spec.points.push_back(samplePoint(0));
  std::string bytes = makeLas(spec);
  // The offset cuts the second payload after "abc"; the third record and the
  // rest of the second lie in the point data.
  const auto cut = static_cast<std::uint32_t>(227 + 54 + 10 + 54 + 3);
  // Byte 96 of the header holds the offset to the point data, here moved back to 348.
  putAt<std::uint32_t>(bytes, 96, cut);
  std::istringstream in(bytes);
  LasReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  // The header still announces three records, but the third lies wholly behind the offset and is
  // dropped. The second is kept with the three bytes that remain.
  ASSERT_EQ(reader.header().vlrs.size(), 2u);
  EXPECT_EQ(std::string(reader.header().vlrs[0].data.begin(), reader.header().vlrs[0].data.end()), "0123456789");
  EXPECT_EQ(std::string(reader.header().vlrs[1].data.begin(), reader.header().vlrs[1].data.end()), "abc");
  // Opening leaves the stream at the first point, even after a record that was cut short.
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(cut));
}

TEST(LasReader, TakesExtendedCountWhenLegacyCountIsZero) {
  FileSpec spec;
  spec.minor = 4;
  spec.headerSize = 375;
  spec.format = 1;
  // LAS 1.4 files may leave the 32-bit count at zero and give the count in the 64-bit field.
  // Without the fallback this file would seem to be empty.
  spec.legacyCount = 0;
  spec.extendedCount = 3;
  for (int k = 0; k < 3; ++k) spec.points.push_back(samplePoint(k));
  LasReader reader;
  const auto points = readAll(makeLas(spec), reader);
  EXPECT_EQ(reader.pointCount(), 3u);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2].gps_time, spec.points[2].gpsTime);
}

// Each case changes one thing in a file that is otherwise readable, so the expected message can be
// tied to that change.
TEST(LasReader, RefusesWhatItCannotRead) {
  FileSpec good;
  good.points.push_back(samplePoint(0));
  const std::string base = makeLas(good);

  FileSpec compressed = good;
  // The high bit of the format byte marks compression: 3 becomes 131. The record below marks it
  // too, with an ordinary format number.
  compressed.format = 3 | 0x80;
  FileSpec laszipVlr = good;
  laszipVlr.vlrs = {{"laszip encoded", 22204, std::string(52, '\0')}};
  FileSpec badFormat = good;
  badFormat.format = 11;
  // Given explicitly, so that the format number is what the reader objects to and not the length.
  badFormat.recordLength = 40;
  FileSpec shortRecord = good;
  shortRecord.recordLength = 30;
  std::string version2 = base;
  // Byte 24 is the major version; the minor version stays 2, hence 2.2 in the message.
  version2[24] = 2;
  std::string offsetInHeader = base;
  // 100 lies inside the 227 bytes of the header, and 100000 below lies far behind the end of this
  // one-point file.
  putAt<std::uint32_t>(offsetInHeader, 96, 100);
  std::string offsetPastEnd = base;
  putAt<std::uint32_t>(offsetPastEnd, 96, 100000);

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
    bool compressed;
  };
  const Case cases[] = {
      {"empty", "", "not a LAS file", false},
      {"wrong signature", "LASX" + base.substr(4), "not a LAS file", false},
      {"truncated header", base.substr(0, 200), "file ends inside the LAS header", false},
      {"compressed format bit", makeLas(compressed), "compressed LAS is not supported", true},
      {"compression record", makeLas(laszipVlr), "compressed LAS is not supported", true},
      {"unknown format", makeLas(badFormat), "unsupported point data format 11", false},
      {"record too short", makeLas(shortRecord), "point record length 30 is shorter", false},
      {"version 2", version2, "unsupported LAS version 2.2", false},
      {"offset inside header", offsetInHeader, "inside the LAS header", false},
      {"offset past end", offsetPastEnd, "beyond the end of the file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    LasReader reader;
    EXPECT_FALSE(reader.open(in));
    // Looks for a part of the message only, so details around it may change.
    EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
    EXPECT_EQ(reader.isCompressed(), c.compressed);
    LasPoint p;
    // A reader that failed to open must refuse points instead of decoding what is left in its
    // buffer.
    EXPECT_FALSE(reader.readPoint(p));
  }
}

TEST(LasReader, StopsAtTruncatedPointData) {
  FileSpec spec;
  // The header promises five points, but only three are written.
  spec.legacyCount = 5;
  for (int k = 0; k < 3; ++k) spec.points.push_back(samplePoint(k));
  std::string bytes = makeLas(spec);
  bytes.resize(bytes.size() - 10);  // the third record is cut short too
  std::istringstream in(bytes);
  LasReader reader;
  ASSERT_TRUE(reader.open(in));
  LasPoint p;
  EXPECT_TRUE(reader.readPoint(p));
  EXPECT_TRUE(reader.readPoint(p));
  EXPECT_FALSE(reader.readPoint(p));
  // Names the first record that is missing, the third, and the count the header promised.
  EXPECT_EQ(reader.error(), "cut short: point record 3 of 5 could not be read");
  // Asking again must not return the partial record, and pointsRead counts only the two whole
  // ones.
  EXPECT_FALSE(reader.readPoint(p));
  EXPECT_EQ(reader.pointsRead(), 2u);
}

// Records are read in blocks of about a megabyte: points that straddle the
// ends of blocks, a last block that is partly filled, and a reader that is
// opened again on a file of another point format must all read as written.
TEST(LasReader, ReadsAcrossBlocksAndAgainAfterReopening) {
  FileSpec big;
  big.format = 3;
  // A block of 1048576 bytes would hold 28339 of these records with 33 bytes left over.
  big.recordLength = 37;  // three extra bytes: records do not divide a block
  // 70001 * 37 = 2590037 bytes, so more than two blocks. Going past 65535 also makes the third
  // extra byte differ from zero.
  const int n = 70001;
  for (int k = 0; k < n; ++k) {
    RawPoint p;
    p.X = k;
    p.gpsTime = k * 0.5;
    p.rgbn[0] = static_cast<std::uint16_t>(k);
    // The low three bytes of k, lowest first: 70000 gives 0x70, 0x11, 0x01. Each record thus
    // carries its own number, and one that is skipped or read twice shows.
    p.extra = {static_cast<char>(k), static_cast<char>(k >> 8), static_cast<char>(k >> 16)};
    big.points.push_back(p);
  }
  const std::string bigBytes = makeLas(big);
  FileSpec small;
  small.format = 1;
  for (int k = 0; k < 3; ++k) small.points.push_back(samplePoint(k));

  LasReader reader;
  std::istringstream first(bigBytes);
  ASSERT_TRUE(reader.open(first));
  LasPoint p;
  // Stops far inside the first block, so the reader still holds unread records when it is opened
  // on the next file.
  for (int k = 0; k < 100; ++k) ASSERT_TRUE(reader.readPoint(p));
  // Opened again before the end: the second file's points, in its format.
  EXPECT_EQ(readAll(makeLas(small), reader).size(), 3u);
  EXPECT_EQ(reader.pointsRead(), 3u);
  std::istringstream again(makeLas(small));
  ASSERT_TRUE(reader.open(again));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(reader.readPoint(p));
    EXPECT_EQ(p.X, small.points[k].X);
    EXPECT_EQ(p.gps_time, small.points[k].gpsTime);
    // p still carries the colour and the three extra bytes of the last format 3 point read above.
    // Decoding format 1 must clear them, not leave them as they were.
    EXPECT_EQ(p.rgb[0], 0);
    EXPECT_TRUE(p.extra_bytes.empty());
  }

  std::istringstream whole(bigBytes);
  ASSERT_TRUE(reader.open(whole));
  // Mismatches are counted and checked once, so a fault gives one message instead of thousands.
  int bad = 0, k = 0;
  for (; reader.readPoint(p); ++k) {
    const std::string extra(p.extra_bytes.begin(), p.extra_bytes.end());
    // Exact comparison is fine for the time, as halves of small integers have exact doubles. The
    // colour wraps at 65536, hence the cast of k.
    if (p.X != k || p.gps_time != k * 0.5 || p.rgb[0] != static_cast<std::uint16_t>(k) || extra != big.points[k].extra)
      ++bad;
  }
  EXPECT_EQ(k, n);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(reader.error(), "");
  EXPECT_FALSE(reader.readPoint(p));
}

// Casting a double outside the range of int32, or a NaN, is undefined in C++. The functions must
// give the nearest limit for the first and 0 for the second. Rounding takes halves away from zero:
// 2.5 gives 3 and -2.5 gives -3.
TEST(LasFormat, ConvertsCoordinatesWithoutUndefinedCasts) {
  struct Case {
    double value;
    std::int32_t truncated;
    std::int32_t rounded;
  };
  const Case cases[] = {
      {1.9999, 1, 2},
      {-1.9999, -1, -2},
      {2.5, 2, 3},
      {-2.5, -2, -3},
      {0.0, 0, 0},
      {3e9, 2147483647, 2147483647},
      {-3e9, -2147483647 - 1, -2147483647 - 1},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ql::las::truncateToInt32(c.value), c.truncated);
    EXPECT_EQ(ql::las::roundToInt32(c.value), c.rounded);
  }
  // x 0.00019999 at scale 0.0001 stores 1: truncation, not rounding.
  EXPECT_EQ(ql::las::truncateToInt32(0.00019999 / 0.0001), 1);
}
