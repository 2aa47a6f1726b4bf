/*
 * Runs the liblas-style reader and writer on in-memory streams and checks the bytes they produce.
 * Input files come from makeLas with a FileSpec, and output is read back through
 * ql::las::LasReader rather than liblas::Reader, so the writer is not judged by its own
 * counterpart. Two of the tests cover files that must come out exactly: a filtered copy and one
 * built from bare header setters. The others cover a file without points and the errors that must
 * arrive as std::runtime_error, with failing output simulated by a FailingBuf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "FailingStream.h"
#include "LasTestFiles.h"
#include "las/LasReader.h"
#include "las/liblas/ReaderFactory.h"
#include "las/liblas/Writer.h"

using namespace lastest;

namespace {

// Four points whose varying fields depend on k, so a lost, repeated or swapped record shows up in
// the comparison. X, Y and Z are stored integers: with scale 0.001 and offset 500000, X = 100000
// means 500000 + 100 = 500100 m.
FileSpec trajectory() {
  FileSpec spec;
  spec.format = 3;
  // Format 3 takes 34 bytes, which leaves exactly the two that p.extra fills, "e0" to "e3".
  spec.recordLength = 36;  // two bytes of the user's own
  spec.scale[0] = spec.scale[1] = spec.scale[2] = 0.001;
  spec.offset[0] = 500000;
  spec.offset[1] = 4000000;
  spec.vlrs = {{"LASF_Projection", 34735, "geokeys"}};
  for (int k = 0; k < 4; ++k) {
    RawPoint p;
    p.X = 100000 + k;  // world x 500100.00k
    p.Y = 200000;
    p.Z = 50000 + 1000 * k;  // world z 50 + k
    p.intensity = static_cast<std::uint16_t>(10 + k);
    // Return number 1 in the low three bits and number of returns 1 in the next three; the copy
    // test expects both back as 1.
    p.returnByte = 1 | (1 << 3);
    p.classByte = 2;
    p.scanAngle = -5;
    p.userData = 9;
    p.sourceId = 77;
    p.gpsTime = 10.0 + 0.005 * k;
    p.rgbn[0] = 100;
    p.rgbn[1] = 200;
    p.rgbn[2] = static_cast<std::uint16_t>(300 + k);
    p.extra = std::string("e") + char('0' + k);
    spec.points.push_back(p);
  }
  return spec;
}

}  // namespace

// The height correction's shape: copy the header, set Z of each kept point,
// keep every other attribute; the output header gets the written count.
TEST(LiblasFront, CopiesPointsWithNewZAndEveryOtherAttribute) {
  const FileSpec spec = trajectory();
  std::istringstream in(makeLas(spec));
  std::stringstream out;
  {
    liblas::ReaderFactory factory;
    liblas::Reader reader = factory.CreateWithStream(in);
    const liblas::Header header = reader.GetHeader();
    EXPECT_EQ(header.GetPointRecordsCount(), 4u);
    liblas::Writer writer(out, header);
    const double ox = header.GetOffsetX(), oy = header.GetOffsetY();
    int k = 0;
    while (reader.ReadNextPoint()) {
      liblas::Point p = reader.GetPoint();
      // The counter advances before the skip, so k = 2, the third point, is the one left out and
      // 0, 1 and 3 remain.
      if (k++ == 2) continue;  // dropped, as a time filter would
      // z - P(x - ox, y - oy) with P = 0.01 x + 0.01 y: world (500100, 4000200, 50) gives 47.
      p.SetZ(p.GetZ() - (0.01 * (p.GetX() - ox) + 0.01 * (p.GetY() - oy)));
      EXPECT_TRUE(writer.WritePoint(p));
    }
    writer.Close();
    // The input header said 4, so a count of 3 shows that it follows the points written and is not
    // copied through.
    EXPECT_EQ(writer.GetHeader().GetPointRecordsCount(), 3u);
  }

  ql::las::LasReader back;
  ASSERT_TRUE(back.open(out)) << back.error();
  EXPECT_EQ(back.header().number_of_point_records, 3u);
  EXPECT_EQ(back.header().point_data_record_length, 36);
  EXPECT_EQ(back.header().x_offset, 500000.0);
  // The x bound comes from the last kept point, k = 3: 500000 + 100003 * 0.001 = 500100.003.
  EXPECT_DOUBLE_EQ(back.header().max_x, 500100.003);
  // The lowest corrected point is k = 0 with 50 - (1 + 2) = 47; k = 1 ends near 48.
  EXPECT_DOUBLE_EQ(back.header().min_z, 47.0);
  const int kept[] = {0, 1, 3};
  for (int k : kept) {
    SCOPED_TRACE(k);
    const RawPoint& want = spec.points[k];
    ql::las::LasPoint got;
    ASSERT_TRUE(back.readPoint(got));
    const double drop = 0.01 * (want.X * 0.001) + 0.01 * (want.Y * 0.001);
    // The new Z is rounded to the nearest step, not cut off. For k = 3 the drop is 1.00003 + 2 =
    // 3.00003, so 53 becomes 49.99997 m, and 49999.97 steps are stored as 50000.
    EXPECT_EQ(got.Z, static_cast<std::int32_t>(std::llround((want.Z * 0.001 - drop) / 0.001)));
    EXPECT_EQ(got.X, want.X);
    EXPECT_EQ(got.Y, want.Y);
    EXPECT_EQ(got.intensity, want.intensity);
    EXPECT_EQ(got.return_number, 1);
    EXPECT_EQ(got.number_of_returns, 1);
    EXPECT_EQ(got.classification, 2);
    EXPECT_EQ(got.scan_angle_rank, -5);
    EXPECT_EQ(got.user_data, 9);
    EXPECT_EQ(got.point_source_ID, 77);
    EXPECT_EQ(got.gps_time, want.gpsTime);
    EXPECT_EQ(got.rgb[2], want.rgbn[2]);
    EXPECT_EQ(std::string(got.extra_bytes.begin(), got.extra_bytes.end()), want.extra);
  }
  // A fourth read must report the end, so the dropped point left no record behind.
  ql::las::LasPoint none;
  EXPECT_FALSE(back.readPoint(none));
}

TEST(LiblasFront, FailuresThrowWithTheReason) {
  FileSpec compressed = trajectory();
  // The high bit of the format byte marks compressed point data. The reader must refuse it when
  // the stream is opened, before a point is asked for.
  compressed.format = 3 | 0x80;
  std::istringstream laz(makeLas(compressed));
  liblas::ReaderFactory factory;
  try {
    factory.CreateWithStream(laz);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "compressed LAS is not supported");
  }

  FileSpec cut = trajectory();
  std::string bytes = makeLas(cut);
  // Records are 36 bytes, so cutting 40 removes the fourth and the last 4 bytes of the third. Two
  // reads succeed, and the third must throw instead of returning false, which would look like a
  // normal end of file.
  bytes.resize(bytes.size() - 40);
  std::istringstream truncated(bytes);
  liblas::Reader reader = factory.CreateWithStream(truncated);
  EXPECT_TRUE(reader.ReadNextPoint());
  EXPECT_TRUE(reader.ReadNextPoint());
  EXPECT_THROW(reader.ReadNextPoint(), std::runtime_error);

  FileSpec extended;
  extended.minor = 4;
  extended.headerSize = 375;
  extended.format = 6;
  std::istringstream six(makeLas(extended));
  // Reading the header of a format 6 file has to work; it is the Writer constructor that must
  // refuse it.
  const liblas::Header header = factory.CreateWithStream(six).GetHeader();
  std::ostringstream out;
  EXPECT_THROW(liblas::Writer(out, header), std::runtime_error);

  FailingBuf buf(300);
  std::ostream full(&buf);
  std::istringstream again(makeLas(trajectory()));
  liblas::Reader source = factory.CreateWithStream(again);
  liblas::Writer writer(full, source.GetHeader());
  // The write error may surface at a point or not before Close, so both stand inside the checked
  // block.
  EXPECT_THROW(
      {
        while (source.ReadNextPoint()) writer.WritePoint(source.GetPoint());
        writer.Close();
      },
      std::runtime_error);
}

// A file written from scratch, as the legacy map output does: header setters,
// points set through the header's scale and offset, the header written again
// with the caller's bounds (which win over the points' own), and the stream
// closed while the writer still exists.
TEST(LiblasFront, WritesFromScratchWithTheCallersBounds) {
  liblas::Header header;
  header.SetVersionMajor(1);
  header.SetVersionMinor(2);
  header.SetDataFormatId(3);
  header.SetScale(0.0001, 0.0001, 0.0001);
  header.SetOffset(10.0, 0.0, -5.0);
  header.SetPointRecordsCount(2);
  struct In {
    double x, y, z;
    std::uint16_t intensity, r, g, b;
    double time;
  };
  // The values exercise rounding and signs: x = 12.34567 is 23456.7 steps above the offset 10 and
  // must be stored as 23457, while x = -1 lies below the offset and gives -110000.
  const In in[] = {{12.34567, -3.00004, 1.5, 200, 255, 0, 17, 0.25}, {-1.0, 7.77775, -6.0, 3, 0, 128, 255, 123.5}};
  std::stringstream out;
  liblas::Writer writer(out, header);
  liblas::Point point(&header);
  for (const In& p : in) {
    point.SetCoordinates(p.x, p.y, p.z);
    point.SetIntensity(p.intensity);
    point.SetColor(liblas::Color(p.r, p.g, p.b));
    point.SetTime(p.time);
    EXPECT_TRUE(writer.WritePoint(point));
  }
  // These bounds lie outside the points' own on every axis, for example -1.25 against a smallest x
  // of -1, so the checks below can tell which set was written.
  header.SetMin(-1.25, -3.5, -6.5);  // not the points' own bounds
  header.SetMax(12.5, 8.0, 1.75);
  writer.SetHeader(header);
  writer.WriteHeader();
  const std::string bytes = out.str();  // complete before the writer is destroyed
  writer.Close();
  // Close must leave the finished file alone; recomputing the bounds from the points here would
  // change the bytes.
  EXPECT_EQ(out.str(), bytes);

  // A 227-byte header without variable length records, then two format 3 records of 34 bytes, 295
  // in total.
  ASSERT_EQ(bytes.size(), 227u + 2u * 34u);
  std::istringstream back(bytes);
  ql::las::LasReader reader;
  ASSERT_TRUE(reader.open(back)) << reader.error();
  const ql::las::LasHeader& h = reader.header();
  EXPECT_EQ(h.version_major, 1);
  EXPECT_EQ(h.version_minor, 2);
  EXPECT_EQ(h.point_data_format, 3);
  EXPECT_EQ(h.point_data_record_length, 34);
  EXPECT_EQ(h.number_of_point_records, 2u);
  EXPECT_EQ(h.x_scale_factor, 0.0001);
  EXPECT_EQ(h.z_offset, -5.0);
  EXPECT_EQ(h.min_x, -1.25);
  EXPECT_EQ(h.min_y, -3.5);
  EXPECT_EQ(h.min_z, -6.5);
  EXPECT_EQ(h.max_x, 12.5);
  EXPECT_EQ(h.max_y, 8.0);
  EXPECT_EQ(h.max_z, 1.75);
  for (const In& p : in) {
    ql::las::LasPoint got;
    ASSERT_TRUE(reader.readPoint(got));
    EXPECT_EQ(got.X, std::lround((p.x - 10.0) / 0.0001));
    EXPECT_EQ(got.Y, std::lround(p.y / 0.0001));
    EXPECT_EQ(got.Z, std::lround((p.z + 5.0) / 0.0001));
    EXPECT_EQ(got.intensity, p.intensity);
    EXPECT_EQ(got.rgb[0], p.r);
    EXPECT_EQ(got.rgb[1], p.g);
    EXPECT_EQ(got.rgb[2], p.b);
    EXPECT_EQ(got.gps_time, p.time);
  }
}

// Inverted bounds, minimum 1e8 and maximum -1e8, are what a caller has before any point has
// widened them. With no points to derive better ones from, they must reach the file unchanged.
TEST(LiblasFront, HeaderOnlyFileKeepsTheCallersBoundsAndARewriteFailureThrows) {
  liblas::Header header;
  header.SetDataFormatId(3);
  header.SetScale(0.0001, 0.0001, 0.0001);
  std::stringstream out;
  {
    liblas::Writer writer(out, header);
    header.SetMin(1e8, 1e8, 1e8);
    header.SetMax(-1e8, -1e8, -1e8);
    writer.SetHeader(header);
    writer.WriteHeader();
  }
  ASSERT_EQ(out.str().size(), 227u);
  ql::las::LasReader reader;
  ASSERT_TRUE(reader.open(out)) << reader.error();
  EXPECT_EQ(reader.header().number_of_point_records, 0u);
  EXPECT_EQ(reader.header().min_x, 1e8);
  EXPECT_EQ(reader.header().max_z, -1e8);

  FailingBuf buf(300);
  std::ostream full(&buf);
  liblas::Writer failing(full, header);
  liblas::Point point(&header);
  // Header and four records need 227 + 4 * 34 = 363 bytes, more than the 300 given to the buffer.
  // These calls stand outside EXPECT_THROW, so an exception here would fail the test; the error
  // has to come out of WriteHeader.
  for (int i = 0; i < 4; ++i) failing.WritePoint(point);
  failing.SetHeader(header);
  EXPECT_THROW(failing.WriteHeader(), std::runtime_error);
}
