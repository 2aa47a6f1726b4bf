#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ColorLasOutput.h"
#include "ColoringInputLists.h"
#include "LasFixtures.h"
#include "common/Utf8Path.h"
#include "ql_test/RecordingTestSupport.h"

namespace fs = std::filesystem;
using namespace cloudtint;

namespace {

ColoringPoint at(double x, double y, double z) {
  ColoringPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

// Header and points of a written file as Python's struct reads them, one line
// per value group.
std::string describeWithPython(const std::string& file) {
  const ql_test::CommandResult r = ql_test::runPythonCode(R"PY(
import struct, sys
d = open(sys.argv[1], "rb").read()
h = struct.unpack_from("<4sHHIHH8sBB32s32sHHHIIBHI5I3d3d6d", d, 0)
print("sig", h[0].decode(), "version", h[7], h[8], "header", h[13], "offset", h[14], "vlrs", h[15],
      "format", h[16], "length", h[17], "count", h[18], "by_return", *h[19:24])
print("zero", sum(h[1:7:1][:5]) + len(h[6].strip(b"\0")) + len(h[9].strip(b"\0")) + len(h[10].strip(b"\0")) + h[11] + h[12])
print("scale", *h[24:27])
print("offsets", *h[27:30])
print("max_min", *["%.10g" % v for v in h[30:36]])
for i in range(h[18]):
    X, Y, Z, inten, ret, cls, angle, user, src, t, r, g, b = struct.unpack_from("<lllHBBbBHdHHH", d, 227 + 34 * i)
    print("point", X, Y, Z, inten, ret, cls, angle, user, src, repr(t), r, g, b)
print("size", len(d))
)PY",
                                                          {file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(ColorLasOutput, FieldsMatchTheFormatAsPythonReadsThem) {
  test_support::TempDir dir("las_out");
  struct Case {
    const char* name;
    std::vector<ColoringPoint> points;
    std::string expected;  // lines of describeWithPython after the fixed ones
  };
  ColoringPoint masked = at(1234.56789, -0.5, 7.99999);
  masked.classification = 33;
  masked.intensity = 65536;
  masked.red = 70000;
  masked.green = 255;
  masked.blue = 0;
  masked.pointSourceId = 65537;
  masked.gpsTime = 1234567.125;
  const Case cases[] = {
      {"single point, halves and truncated offsets",
       {masked},
       "offsets 1234.0 0.0 7.0\n"
       "max_min 1234.5679 1234.5679 -0.5 -0.5 8 8\n"
       "point 5679 -5000 10000 0 9 1 0 0 1 1234567.125 4464 255 0\n"},
      {"rounding away from zero on both sides of the offset",
       {at(5.5, 1.0, 1.0), at(5.00026, 1.0, 1.0), at(4.99974, 1.0, 1.0)},
       "offsets 5.0 1.0 1.0\n"
       "max_min 5.5 4.9997 1 1 1 1\n"
       "point 5000 0 0 0 9 0 0 0 0 0.0 0 0 0\n"
       "point 3 0 0 0 9 0 0 0 0 0.0 0 0 0\n"
       "point -3 0 0 0 9 0 0 0 0 0.0 0 0 0\n"},
      {"offsets truncated toward zero",
       {at(-12.7, 3.2, -0.4)},
       "offsets -12.0 3.0 0.0\n"
       "max_min -12.7 -12.7 3.2 3.2 -0.4 -0.4\n"
       "point -7000 2000 -4000 0 9 0 0 0 0 0.0 0 0 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("out.las");
    std::string error;
    ASSERT_TRUE(saveColorLas(c.points, ql::common::utf8ToWide(file), &error)) << error;
    const std::size_t n = c.points.size();
    std::ostringstream expected;
    expected << "sig LASF version 1 2 header 227 offset 227 vlrs 0 format 3 length 34 count " << n << " by_return "
             << n << " 0 0 0 0\n"
             << "zero 0\n"
             << "scale 0.0001 0.0001 0.0001\n"
             << c.expected << "size " << 227 + 34 * n << "\n";
    EXPECT_EQ(describeWithPython(file), expected.str());
    EXPECT_FALSE(fs::exists(file + ".part"));
  }
}

TEST(ColorLasOutput, RefusedListsAndNamesLeaveNoFile) {
  test_support::TempDir dir("las_refused");
  const std::vector<ColoringPoint> one = {at(1, 2, 3)};
  struct Case {
    const char* name;
    std::vector<ColoringPoint> points;
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {"empty list", {}, dir.file("empty.las"), "no points"},
      {"compressed name", one, dir.file("a.laz"), "LAZ"},
      {"compressed upper-case name", one, dir.file("a.LAZ"), "LAZ"},
      {"missing folder", one, dir.file("missing/a.las"), "cannot create"},
      {"x beyond the 32-bit range", {at(0.5, 0, 0), at(214748.3648, 0, 0)}, dir.file("far.las"), "point 1"},
      {"z beyond the range below", {at(0, 0, -0.5), at(0, 0, -214748.3649)}, dir.file("below.las"), "point 1"},
      {"not a number", {at(0, 0, 0), at(0, std::nan(""), 0)}, dir.file("nan.las"), "point 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(saveColorLas(c.points, ql::common::utf8ToWide(c.file), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(c.file));
    EXPECT_FALSE(fs::exists(c.file + ".part"));
  }
  // A failed write leaves an older file of that name as it was.
  const std::string kept = dir.file("kept.las");
  test_support::writeBytes(kept, "old");
  EXPECT_FALSE(saveColorLas({at(0, 0, 0), at(300000, 0, 0)}, ql::common::utf8ToWide(kept)));
  EXPECT_EQ(test_support::readBytes(kept), "old");

  // The last coordinate that fits still writes, at both ends of the range.
  const std::string edge = dir.file("edge.las");
  ASSERT_TRUE(saveColorLas({at(0.5, 0, 0), at(214748.3647, 0, -214748.3648)}, ql::common::utf8ToWide(edge)));
  const std::string text = describeWithPython(edge);
  EXPECT_NE(text.find("point 2147483647 0 -2147483648 "), std::string::npos) << text;
}

TEST(ColorLasOutput, MillionPointsRoundTripThroughTheReader) {
  test_support::TempDir dir("las_roundtrip");
  const std::string file = dir.str() + "/着色 cloud.las";
  std::vector<ColoringPoint> points(1000000);
  for (std::size_t i = 0; i < points.size(); ++i) {
    ColoringPoint& p = points[i];
    const double k = static_cast<double>(i);
    p.x = 431234.56789 + std::fmod(k * 0.37123, 2000.0) - 1000.0;
    p.y = 3512345.1 - std::fmod(k * 0.1717, 500.0);
    p.z = -3.3 + std::fmod(k * 0.00731, 60.0);
    p.intensity = static_cast<std::int32_t>(i % 65536);
    p.pointSourceId = static_cast<std::int32_t>(i % 7);
    p.gpsTime = 1000.0 + k * 1e-5;
    p.classification = static_cast<std::int32_t>(i % 32);
    p.red = static_cast<std::int32_t>(i % 256);
    p.green = 255;
    p.blue = static_cast<std::int32_t>((i * 7) % 256);
  }
  std::string error;
  ASSERT_TRUE(saveColorLas(points, ql::common::utf8ToWide(file), &error)) << error;
  EXPECT_EQ(fs::file_size(ql::common::pathFromUtf8(file)), 227u + 34u * points.size());

  std::vector<ColoringPoint> read;
  ASSERT_TRUE(loadColoringPoints(ql::common::utf8ToWide(file), read, &error)) << error;
  ASSERT_EQ(read.size(), points.size());
  const double tolerance = 0.5e-4 + 1e-9;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ColoringPoint& a = points[i];
    const ColoringPoint& b = read[i];
    ASSERT_NEAR(b.x, a.x, tolerance) << i;
    ASSERT_NEAR(b.y, a.y, tolerance) << i;
    ASSERT_NEAR(b.z, a.z, tolerance) << i;
    ASSERT_EQ(b.intensity, a.intensity);
    ASSERT_EQ(b.pointSourceId, a.pointSourceId);
    ASSERT_EQ(b.gpsTime, a.gpsTime);
    ASSERT_EQ(b.classification, a.classification);
    ASSERT_EQ(b.red, a.red);
    ASSERT_EQ(b.green, a.green);
    ASSERT_EQ(b.blue, a.blue);
    ASSERT_EQ(b.colorFlag, 0);
  }
}
