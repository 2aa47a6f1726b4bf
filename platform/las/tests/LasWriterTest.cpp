/*
 * Runs LasWriter through open, writePoint with addToInventory, and close, mostly on in-memory
 * streams, and checks the resulting bytes at their LAS offsets. The header given to open carries a
 * wrong point count and no bounds, so correct values in the file must come from the points.
 * Further cases cover a writer used twice, extra bytes read back through LasReader, headers that
 * open must refuse, and streams that stop taking data.
 */
#include "las/LasWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FailingStream.h"
#include "LasTestFiles.h"
#include "las/LasReader.h"

using namespace lastest;
using ql::las::LasHeader;
using ql::las::LasPoint;
using ql::las::LasWriter;

namespace {

// The offsets differ per axis, so swapped axes would show in the bounds. A stored X of 5 stands
// for 5 * 0.001 + 500000 = 500000.005.
LasHeader formatThreeHeader() {
  LasHeader h;
  h.point_data_format = 3;
  h.point_data_record_length = 34;
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.001;
  h.x_offset = 500000;
  h.y_offset = 4000000;
  h.z_offset = -10;
  h.number_of_point_records = 99;  // wrong on purpose: close fixes it
  h.global_encoding = 0x11;        // only bit 0 survives in LAS 1.2
  return h;
}

LasPoint point(std::int32_t x, std::int32_t y, std::int32_t z, std::uint8_t ret) {
  LasPoint p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.intensity = 77;
  p.return_number = ret;
  p.number_of_returns = 2;
  p.classification = 2;
  // Ties the time to the point: x = -3 gives 997.5, which can be compared exactly.
  p.gps_time = 1000.5 + x;
  p.rgb[0] = 1;
  p.rgb[1] = 2;
  p.rgb[2] = 3;
  p.rgb[3] = 4;  // format 3 has no near infrared: not written
  return p;
}

}  // namespace

TEST(LasWriter, WritesLas12AndFixesCountAndBoundsAtClose) {
  std::stringstream out;
  out << "prefix";  // the file may start at any stream position
  LasWriter writer;
  ASSERT_TRUE(writer.open(out, formatThreeHeader())) << writer.error();
  const LasPoint pts[] = {point(5, -7, 100, 1), point(-3, 9, 50, 2), point(2, 1, 300, 1)};
  // Writing and taking inventory are separate calls. The count does not need the second one: the
  // extra bytes test below leaves it out and still reads a count of 1.
  for (const LasPoint& p : pts) {
    ASSERT_TRUE(writer.writePoint(p));
    writer.addToInventory(p);
  }
  ASSERT_TRUE(writer.close()) << writer.error();

  // Drops the prefix so that offsets count from the start of the LAS data. The point data offset
  // of 227 checked below is likewise relative to that start, not to the stream.
  const std::string s = out.str().substr(6);
  // An assertion that ends the test, because getAt does not check its range.
  ASSERT_EQ(s.size(), 227u + 3 * 34);
  EXPECT_EQ(s.substr(0, 4), "LASF");
  EXPECT_EQ(getAt<std::uint16_t>(s, 6), 1);  // global encoding
  EXPECT_EQ(s[24], 1);
  EXPECT_EQ(s[25], 2);
  EXPECT_EQ(getAt<std::uint16_t>(s, 94), 227);
  EXPECT_EQ(getAt<std::uint32_t>(s, 96), 227u);
  EXPECT_EQ(getAt<std::uint32_t>(s, 100), 0u);
  EXPECT_EQ(s[104], 3);
  EXPECT_EQ(getAt<std::uint16_t>(s, 105), 34);
  EXPECT_EQ(getAt<std::uint32_t>(s, 107), 3u);
  EXPECT_EQ(getAt<std::uint32_t>(s, 111), 2u);  // first returns
  EXPECT_EQ(getAt<std::uint32_t>(s, 115), 1u);  // second returns
  EXPECT_EQ(getAt<double>(s, 131), 0.001);
  EXPECT_EQ(getAt<double>(s, 155), 500000.0);
  EXPECT_EQ(getAt<double>(s, 171), -10.0);
  // For each axis the file holds the maximum before the minimum. The X values are 5, -3 and 2.
  EXPECT_DOUBLE_EQ(getAt<double>(s, 179), 500000.005);  // max x
  EXPECT_DOUBLE_EQ(getAt<double>(s, 187), 499999.997);  // min x
  EXPECT_DOUBLE_EQ(getAt<double>(s, 195), 4000000.009);
  EXPECT_DOUBLE_EQ(getAt<double>(s, 203), 3999999.993);
  // Z runs from 50 to 300: -10 + 0.3 = -9.7 and -10 + 0.05 = -9.95.
  EXPECT_DOUBLE_EQ(getAt<double>(s, 211), -9.7);
  EXPECT_DOUBLE_EQ(getAt<double>(s, 219), -9.95);
  // Second record: X at 227+34, GPS time at +20, red at +28.
  EXPECT_EQ(getAt<std::int32_t>(s, 261), -3);
  // The return number sits in the low three bits and the number of returns in the next three: 2 +
  // 16 = 18.
  EXPECT_EQ(getAt<std::uint8_t>(s, 261 + 14), 2 | (2 << 3));
  EXPECT_EQ(getAt<double>(s, 261 + 20), 997.5);
  EXPECT_EQ(getAt<std::uint16_t>(s, 261 + 32), 3);
}

TEST(LasWriter, WriterOpenedAgainCountsAndBoundsOnlyItsNewPoints) {
  LasWriter writer;
  std::stringstream first, second;
  ASSERT_TRUE(writer.open(first, formatThreeHeader()));
  // A first return that lies above both later points, so a return count or a maximum carried over
  // would show in the second file.
  const LasPoint big = point(100, 100, 100, 1);
  ASSERT_TRUE(writer.writePoint(big));
  writer.addToInventory(big);
  ASSERT_TRUE(writer.close());
  // All below zero: neither the first file's bounds nor zero may show.
  ASSERT_TRUE(writer.open(second, formatThreeHeader()));
  for (const LasPoint& p : {point(-5, -6, -7, 2), point(-1, -2, -3, 2)}) {
    ASSERT_TRUE(writer.writePoint(p));
    writer.addToInventory(p);
  }
  ASSERT_TRUE(writer.close());
  const std::string s = second.str();
  ASSERT_EQ(s.size(), 227u + 2 * 34);
  EXPECT_EQ(getAt<std::uint32_t>(s, 107), 2u);
  EXPECT_EQ(getAt<std::uint32_t>(s, 111), 0u);              // first returns
  EXPECT_EQ(getAt<std::uint32_t>(s, 115), 2u);              // second returns
  EXPECT_DOUBLE_EQ(getAt<double>(s, 179), 500000 - 0.001);  // max x
  EXPECT_DOUBLE_EQ(getAt<double>(s, 187), 500000 - 0.005);  // min x
  EXPECT_DOUBLE_EQ(getAt<double>(s, 195), 4000000 - 0.002);
  EXPECT_DOUBLE_EQ(getAt<double>(s, 203), 4000000 - 0.006);
  EXPECT_DOUBLE_EQ(getAt<double>(s, 211), -10.003);
  EXPECT_DOUBLE_EQ(getAt<double>(s, 219), -10.007);
}

TEST(LasWriter, RecordLongerThanFormatCarriesExtraBytes) {
  LasHeader h = formatThreeHeader();
  // Six bytes more than format 3 needs. The point supplies three, and the writer must fill the
  // other three with zeros.
  h.point_data_record_length = 40;
  std::stringstream out;
  LasWriter writer;
  ASSERT_TRUE(writer.open(out, h));
  LasPoint p = point(1, 2, 3, 1);
  p.extra_bytes = {'a', 'b', 'c'};
  ASSERT_TRUE(writer.writePoint(p));
  ASSERT_TRUE(writer.close());
  ql::las::LasReader reader;
  ASSERT_TRUE(reader.open(out));
  LasPoint back;
  ASSERT_TRUE(reader.readPoint(back));
  EXPECT_EQ(back.extra_bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 0}));
  EXPECT_EQ(back.gps_time, p.gps_time);
  EXPECT_EQ(reader.header().number_of_point_records, 1u);
}

TEST(LasWriter, RefusesHeadersItCannotWrite) {
  struct Case {
    std::uint8_t format;
    std::uint16_t length;
    std::size_t vlrPayload;  // one record of this many bytes, when not 0
    const char* error;
  };
  // Each row breaks one rule: 30 bytes is the full length of format 6, so the version is what
  // fails; 28 is six bytes short for format 3; 65536 is one more than a 16-bit length can hold.
  const Case cases[] = {{6, 30, 0, "point data format 6 cannot be written as LAS 1.2"},
                        {3, 28, 0, "point record length 28 is shorter than the 34 bytes"},
                        {3, 34, 65536, "exceeds the 65535 bytes of its length field"}};
  for (const Case& c : cases) {
    LasHeader h;
    h.point_data_format = c.format;
    h.point_data_record_length = c.length;
    if (c.vlrPayload != 0) h.vlrs.emplace_back().data.resize(c.vlrPayload);
    std::stringstream out;
    LasWriter writer;
    EXPECT_FALSE(writer.open(out, h));
    EXPECT_NE(writer.error().find(c.error), std::string::npos) << writer.error();
    // The checks come before the first write, so a refused header leaves the stream empty.
    EXPECT_TRUE(out.str().empty());
  }
}

TEST(LasWriter, ReportsFailedWrites) {
  // Room for the header and part of the points: the failure shows at the
  // latest at close, however the points are buffered.
  for (std::size_t capacity : {std::size_t{100}, std::size_t{227 + 34 * 1000}}) {
    SCOPED_TRACE(capacity);
    FailingBuf buf(capacity);
    std::ostream out(&buf);
    LasWriter writer;
    bool ok = writer.open(out, formatThreeHeader());
    for (int k = 0; ok && k < 100000; ++k) ok = writer.writePoint(point(k, k, k, 1));
    // close stands first so that it runs even after a failed write; the other way round, && would
    // skip it.
    ok = writer.close() && ok;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(writer.error().empty());
  }
}

TEST(LasWriter, FullDiskIsNamedInTheFailure) {
  // /dev/full takes the open and fails every write with ENOSPC; a stream
  // that fails without a system error (the buffer above) keeps the bare text.
  std::ofstream out("/dev/full", std::ios::binary);
  if (!out.is_open()) GTEST_SKIP() << "no /dev/full";
  LasWriter writer;
  bool ok = writer.open(out, formatThreeHeader());
  for (int k = 0; ok && k < 100000; ++k) ok = writer.writePoint(point(k, k, k, 1));
  ok = writer.close() && ok;
  EXPECT_FALSE(ok);
  EXPECT_NE(writer.error().find("failed: No space left on device"), std::string::npos) << writer.error();

  // Ends inside the header with no system error behind it, so the message must have no reason
  // after a colon.
  FailingBuf buf(100);
  std::ostream limited(&buf);
  LasWriter bare;
  // Either call may be the one that fails, depending on when the header leaves the writer's
  // buffer.
  EXPECT_FALSE(bare.open(limited, formatThreeHeader()) && bare.close());
  EXPECT_EQ(bare.error().find(": "), std::string::npos) << bare.error();
}
