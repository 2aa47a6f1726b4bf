/*
 * Checks saveColorLas by writing point lists and reading the bytes back through independent
 * readers: Python's struct, the project's own loader and a JavaScript LAS package.
 * describeWithPython turns a file into keyed text lines, which are compared whole or split by
 * linesOf. The tests pin down how coordinates become scaled 32-bit integers, how oversized fields
 * are cut to their stored width, and which inputs are refused. Refused writes must leave no new
 * file and must not touch an older one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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

// Fields not set here keep their defaults, and the expected text relies on those being written as
// zeros.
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
  // The zero line adds up the header fields expected to be blank, counting the non-zero remainder
  // of the byte strings; no term can be negative, so a sum of 0 means that all of them are blank.
  // Points are read at 227 + 34 * i, the header size plus the record length. repr prints the time
  // with enough digits to tell any two doubles apart.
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

// The lines of a description whose first word is key, the rest split into
// words.
std::vector<std::vector<std::string>> linesOf(const std::string& text, const std::string& key) {
  std::vector<std::vector<std::string>> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // The whole first word must match, so the key point does not also pick up a points_offset
    // line. Blank lines have no words and are skipped.
    if (!w.empty() && w[0] == key) found.emplace_back(w.begin() + 1, w.end());
  }
  return found;
}

}  // namespace

TEST(ColorLasOutput, FieldsMatchTheFormatAsPythonReadsThem) {
  test_support::TempDir dir("las_out");
  struct Case {
    const char* name;
    std::vector<ColoringPoint> points;
    std::string expected;  // lines of describeWithPython after the fixed ones
  };
  // Several fields exceed their stored width on purpose: class 33 keeps five bits and becomes 1,
  // intensity 65536 becomes 0, source 65537 becomes 1 and red 70000 becomes 70000 - 65536 = 4464.
  ColoringPoint masked = at(1234.56789, -0.5, 7.99999);
  masked.classification = 33;
  masked.intensity = 65536;
  masked.red = 70000;
  masked.green = 255;
  masked.blue = 0;
  masked.pointSourceId = 65537;
  masked.gpsTime = 1234567.125;
  // Offsets are the first point truncated toward zero: 5.5 gives 5 although a later point is
  // 4.99974, and -12.7 gives -12, not -13. Coordinates are then rounded to the nearest 0.0001
  // step: 5.00026 is 2.6 steps up and stores 3, 4.99974 stores -3. The bounds come from stored
  // values, so 7.99999 shows as 8. The comparison is textual, so an offset truncated from -0.5
  // must print as 0.0, not -0.0. The 9 is the return byte, 1 + (1 << 3): return one of one.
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
    // The text must follow the print order of the script exactly, with the case's own lines
    // between scale and size.
    expected << "sig LASF version 1 2 header 227 offset 227 vlrs 0 format 3 length 34 count " << n << " by_return "
             << n << " 0 0 0 0\n"
             << "zero 0\n"
             << "scale 0.0001 0.0001 0.0001\n"
             << c.expected << "size " << 227 + 34 * n << "\n";
    // The whole description is compared, so an extra or missing point line fails as well.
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
  // The first point fixes the offset at 0, so 214748.3648 needs 2147483648 steps, one more than a
  // signed 32-bit integer holds, and -214748.3649 falls one below its minimum. The reason counts
  // points from zero, so point 1 is the second in the list.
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
    // The .part name is checked too, because a refused write must not leave a partial file behind
    // either.
    EXPECT_FALSE(fs::exists(c.file + ".part"));
  }
  // A failed write leaves an older file of that name as it was.
  const std::string kept = dir.file("kept.las");
  test_support::writeBytes(kept, "old");
  // 300000 needs three billion steps and is refused at the second point, after the first was
  // acceptable. This call also leaves out the error argument.
  EXPECT_FALSE(saveColorLas({at(0, 0, 0), at(300000, 0, 0)}, ql::common::utf8ToWide(kept)));
  EXPECT_EQ(test_support::readBytes(kept), "old");

  // The last coordinate that fits still writes, at both ends of the range.
  const std::string edge = dir.file("edge.las");
  // The first point keeps the offset at 0 on each axis, so the second lands exactly on the largest
  // and smallest 32-bit values.
  ASSERT_TRUE(saveColorLas({at(0.5, 0, 0), at(214748.3647, 0, -214748.3648)}, ql::common::utf8ToWide(edge)));
  const std::string text = describeWithPython(edge);
  EXPECT_NE(text.find("point 2147483647 0 -2147483648 "), std::string::npos) << text;
}

TEST(ColorLasOutput, MillionPointsRoundTripThroughTheReader) {
  test_support::TempDir dir("las_roundtrip");
  // The non-ASCII name sends a UTF-8 path through both writer and reader; that is also why the
  // size check converts it with pathFromUtf8.
  const std::string file = dir.str() + "/着色 cloud.las";
  std::vector<ColoringPoint> points(1000000);
  for (std::size_t i = 0; i < points.size(); ++i) {
    ColoringPoint& p = points[i];
    const double k = static_cast<double>(i);
    // fmod keeps x within a 2000-wide band while the fractions vary, so many rounding positions
    // are covered without nearing the 32-bit limit.
    p.x = 431234.56789 + std::fmod(k * 0.37123, 2000.0) - 1000.0;
    p.y = 3512345.1 - std::fmod(k * 0.1717, 500.0);
    p.z = -3.3 + std::fmod(k * 0.00731, 60.0);
    // Each attribute stays within its stored width: intensity below 65536, class below 32, colours
    // at most 255. Nothing is cut, so the values can be compared for equality after reading.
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
  // Rounding to a 0.0001 step is off by at most half a step; the extra 1e-9 allows for
  // floating-point error in scaling large coordinates back.
  const double tolerance = 0.5e-4 + 1e-9;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ColoringPoint& a = points[i];
    const ColoringPoint& b = read[i];
    // ASSERT stops at the first bad point, which avoids up to a million failure messages.
    ASSERT_NEAR(b.x, a.x, tolerance) << i;
    ASSERT_NEAR(b.y, a.y, tolerance) << i;
    ASSERT_NEAR(b.z, a.z, tolerance) << i;
    ASSERT_EQ(b.intensity, a.intensity);
    ASSERT_EQ(b.pointSourceId, a.pointSourceId);
    // The time is stored as a full double, so it must return bit for bit, unlike the coordinates.
    ASSERT_EQ(b.gpsTime, a.gpsTime);
    ASSERT_EQ(b.classification, a.classification);
    ASSERT_EQ(b.red, a.red);
    ASSERT_EQ(b.green, a.green);
    ASSERT_EQ(b.blue, a.blue);
    ASSERT_EQ(b.colorFlag, 0);
  }
}

// A second reader written by others, @loaders.gl/las under node, reads the
// header, the positions, the raw low bytes of the colours, the intensity and
// the class as Python's struct does (the GPS time it does not decode; the
// struct test above covers it). The package is installed by scripts/setup.sh.
TEST(ColorLasOutput, JavaScriptReaderAgreesWithPythonFieldByField) {
  const char* oracleDir = std::getenv("QL_LAS_ORACLE_DIR");
  // An unset variable fails the test, while a missing node or package only skips it. The check
  // also has to come before the path is built, since a null pointer cannot be turned into one.
  ASSERT_NE(oracleDir, nullptr);
  const fs::path script = fs::path(oracleDir) / "read-las.mjs";
  if (!fs::exists("/usr/bin/node") || !fs::exists(fs::path(oracleDir) / "node_modules/@loaders.gl/las/package.json"))
    GTEST_SKIP() << "@loaders.gl/las is not installed in " << oracleDir << " (scripts/setup.sh installs it)";

  test_support::TempDir dir("las_js");
  std::vector<ColoringPoint> points;
  // Blue is 300 here, so its low byte, 44, differs from the stored value and shows which part the
  // JavaScript reader returns.
  ColoringPoint masked = at(1234.56789, -0.5, 7.99999);
  masked.classification = 33;
  masked.intensity = 65536;
  masked.red = 70000;
  masked.green = 255;
  masked.blue = 300;
  points.push_back(masked);
  for (int i = 0; i < 5; ++i) {
    ColoringPoint p = at(1234.0 - 3.21 * i, -0.5 + 7.77 * i, 8.0 - 0.0049 * i);
    p.classification = 5 * i;
    p.intensity = 1000 * i + 1;
    p.red = 51 * i;
    p.green = 255 - 40 * i;
    // Blue runs 7, 263, 519 and so on: the high byte changes while the low byte stays 7, so a
    // reader or writer that mixed up the bytes would show.
    p.blue = 256 * i + 7;
    p.gpsTime = 1e5 + i;
    points.push_back(p);
  }
  const std::string file = dir.file("js.las");
  std::string error;
  ASSERT_TRUE(saveColorLas(points, ql::common::utf8ToWide(file), &error)) << error;

  const std::string py = describeWithPython(file);
  const ql_test::CommandResult js = ql_test::runCommand({"/usr/bin/node", script.string(), file});
  ASSERT_EQ(js.exitCode, 0) << js.err;

  const auto header = linesOf(js.out, "points_offset");
  ASSERT_EQ(header.size(), 1u) << js.out;
  // The key points_offset is already stripped, so the first word left is its value, 227.
  EXPECT_EQ(header[0], (std::vector<std::string>{"227", "format", "3", "length", "34", "count",
                                                 std::to_string(points.size())}));
  // stod throws on a word that is not a number, so a changed output format fails the test instead
  // of passing as zero.
  const auto numbers = [](const std::vector<std::string>& words, std::size_t from) {
    std::vector<double> v;
    for (std::size_t i = from; i < words.size(); ++i) v.push_back(std::stod(words[i]));
    return v;
  };
  // at(0) throws when the line is absent, where plain indexing into an empty result would be
  // undefined behaviour.
  const std::vector<double> scale = numbers(linesOf(js.out, "scale").at(0), 0);
  const std::vector<double> offset = numbers(linesOf(js.out, "offset").at(0), 0);
  EXPECT_EQ(scale, numbers(linesOf(py, "scale").at(0), 0));
  EXPECT_EQ(offset, numbers(linesOf(py, "offsets").at(0), 0));
  // Python prints max x, min x, max y, ...; the JavaScript reader min and max.
  const std::vector<double> maxMin = numbers(linesOf(py, "max_min").at(0), 0);
  const std::vector<double> mins = numbers(linesOf(js.out, "mins").at(0), 0);
  const std::vector<double> maxs = numbers(linesOf(js.out, "maxs").at(0), 0);
  for (int a = 0; a < 3; ++a) {
    // Python's list alternates max and min for each axis, so axis a has its maximum at 2a and its
    // minimum at 2a + 1; z uses slots 4 and 5.
    EXPECT_NEAR(maxs[a], maxMin[2 * a], 1e-9) << a;
    EXPECT_NEAR(mins[a], maxMin[2 * a + 1], 1e-9) << a;
  }

  const auto pyPoints = linesOf(py, "point");
  const auto jsPoints = linesOf(js.out, "point");
  // Both counts must be confirmed before the loop indexes the two lists by point number.
  ASSERT_EQ(pyPoints.size(), points.size());
  ASSERT_EQ(jsPoints.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    // python: X Y Z intensity returns class angle user source time r g b
    const std::vector<std::string>& p = pyPoints[i];
    // node: x y z r g b intensity class
    const std::vector<double> j = numbers(jsPoints[i], 0);
    // Python gives raw integers and node gives finished coordinates, so the scale and offset are
    // applied here. For the first x that is 5679 * 0.0001 + 1234 = 1234.5679.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(j[a], std::stod(p[a]) * scale[a] + offset[a], 1e-9) << a;
    // The JavaScript side reports eight-bit colours, so Python's 16-bit value is reduced to its
    // low byte before comparing. Colours start at word 10 in Python's line and at word 3 in
    // node's.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<long>(j[3 + c]), std::stol(p[10 + c]) & 0xFF) << c;
    EXPECT_EQ(static_cast<long>(j[6]), std::stol(p[3]));
    EXPECT_EQ(static_cast<long>(j[7]), std::stol(p[5]));
  }
  // The written values themselves, for the first point: class 33 keeps its low
  // five bits, intensity 65536 wraps to 0, red 70000 keeps 4464 (low byte 112).
  EXPECT_EQ(jsPoints[0][3], "112");
  // Fixed expectations back up the comparison above, which would still hold if the file had stored
  // a wrong value that both readers agreed on.
  EXPECT_EQ(jsPoints[0][6], "0");
  EXPECT_EQ(jsPoints[0][7], "1");
}
