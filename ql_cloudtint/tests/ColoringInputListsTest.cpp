/*
 * Checks the conversion of input data into the lists the coloring works on: LAS files become
 * ColoringPoint records, and a trajectory pack becomes rows of doubles. The LAS files are packed
 * byte by byte in Python, so the expected values don't depend on the C++ reader. The helper load()
 * passes a UTF-8 path through the wide-character loader and hands back both the points and the
 * error text. The tests on recolouring and on the trajectory work on data built in memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ColoringInputLists.h"
#include "LasFixtures.h"
#include "common/Utf8Path.h"
#include "ql_test/RecordingTestSupport.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

using namespace cloudtint;

namespace {

// Expects the loader to return `expectOk` and copies its message to `error` when the caller asks
// for it. The list starts with three entries, so a load that leaves its output alone shows up as a
// wrong size.
std::vector<ColoringPoint> load(const std::string& file, bool expectOk, std::string* error = nullptr) {
  std::vector<ColoringPoint> points(3);  // stale content must not survive
  std::string why;
  EXPECT_EQ(loadColoringPoints(ql::common::utf8ToWide(file), points, &why), expectOk) << why;
  if (error)
    *error = why;
  return points;
}

}  // namespace

TEST(ColoringInputLists, ReadsLas12Format1AndLas14Format7) {
  test_support::TempDir dir("input_las");
  // Format 1 (no colour): the class byte carries flags above its 5 bits.
  const std::string las12 = dir.str() + "/点云 1.2.las";
  // Each record packs 12 + 2 + 4 + 2 + 8 = 28 bytes, the record length given to header(). Fields
  // and length have to change together, or the second point would be read from the wrong offset.
  auto r = cloudtint_test::runLasPython(R"PY(
pts = [(123456, -2000, 7, 65535, 0x09, 0xE3, 9, 1.25), (0, 1, -1, 0, 0x09, 31, 65535, -3.5)]
data = header(2, 1, 28, len(pts), (0.001, 0.01, 0.0001), (1000.5, -20.0, 0.25))
for X, Y, Z, i, ret, cls, src, t in pts:
    data += struct.pack("<lllHBBbBHd", X, Y, Z, i, ret, cls, 0, 0, src, t)
open(sys.argv[1], "wb").write(data)
)PY",
                                        las12);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<ColoringPoint> points = load(las12, true);
  ASSERT_EQ(points.size(), 2u);
  // Stored integer times scale plus offset: 123456 * 0.001 + 1000.5 = 1123.956.
  EXPECT_DOUBLE_EQ(points[0].x, 123456 * 0.001 + 1000.5);
  EXPECT_DOUBLE_EQ(points[0].y, -2000 * 0.01 - 20.0);
  EXPECT_DOUBLE_EQ(points[0].z, 7 * 0.0001 + 0.25);
  EXPECT_EQ(points[0].intensity, 65535);
  // 0xE3 is 227 = 224 + 3; keeping the low 5 bits drops the flags worth 224 and leaves 3.
  EXPECT_EQ(points[0].classification, 3);
  EXPECT_EQ(points[0].pointSourceId, 9);
  EXPECT_DOUBLE_EQ(points[0].gpsTime, 1.25);
  // Without colour in the record the channels and the flag are zero, not undefined.
  EXPECT_EQ(points[0].red, 0);
  EXPECT_EQ(points[0].green, 0);
  EXPECT_EQ(points[0].blue, 0);
  EXPECT_EQ(points[0].colorFlag, 0);
  EXPECT_EQ(points[1].classification, 31);
  EXPECT_EQ(points[1].pointSourceId, 65535);
  EXPECT_DOUBLE_EQ(points[1].gpsTime, -3.5);

  // Format 7 of LAS 1.4: the whole class byte is separate; its low 5 bits.
  const std::string las14 = dir.file("v14.las");
  // Here a record takes 12 + 2 + 4 + 2 + 2 + 8 + 6 = 36 bytes, the last six being the three 16-bit
  // colours.
  r = cloudtint_test::runLasPython(R"PY(
data = header(4, 7, 36, 1, (0.01, 0.01, 0.01), (500000.0, 4000000.0, 10.0))
data += struct.pack("<lllHBBBBhHdHHH", -150, 250, 1000, 4321, 0x11, 0, 200, 0, 0, 77, 123456.75, 255, 1024, 65535)
open(sys.argv[1], "wb").write(data)
)PY",
                                   las14);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  points = load(las14, true);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_DOUBLE_EQ(points[0].x, -150 * 0.01 + 500000.0);  // no offset subtracted
  EXPECT_DOUBLE_EQ(points[0].y, 250 * 0.01 + 4000000.0);
  EXPECT_DOUBLE_EQ(points[0].z, 1000 * 0.01 + 10.0);
  EXPECT_EQ(points[0].intensity, 4321);
  // 200 = 192 + 8, so the stored class is 8.
  EXPECT_EQ(points[0].classification, 200 & 31);
  EXPECT_EQ(points[0].pointSourceId, 77);
  EXPECT_DOUBLE_EQ(points[0].gpsTime, 123456.75);
  // Colours keep their 16-bit values: 1024 is neither scaled nor cut to 8 bits.
  EXPECT_EQ(points[0].red, 255);
  EXPECT_EQ(points[0].green, 1024);
  EXPECT_EQ(points[0].blue, 65535);
}

TEST(ColoringInputLists, EmptyCloudAndUnreadableFiles) {
  test_support::TempDir dir("input_bad");
  const std::string empty = dir.file("empty.las");
  const std::string laz = dir.file("packed.las");
  const std::string truncated = dir.file("truncated.las");
  // The truncated file announces 3 records of 34 bytes, 102 in all, but holds 40, so it ends
  // inside the second one. The packed file is marked as compressed in its header.
  auto r = cloudtint_test::runLasPython(R"PY(
base = sys.argv[1]
open(base + "/empty.las", "wb").write(header(2, 3, 34, 0, (0.01,) * 3, (0.0,) * 3))
open(base + "/packed.las", "wb").write(header(2, 3, 34, 5, (0.01,) * 3, (0.0,) * 3, compressed=1) + b"\0" * 50)
open(base + "/truncated.las", "wb").write(header(2, 3, 34, 3, (0.01,) * 3, (0.0,) * 3) + b"\0" * 40)
)PY",
                                        dir.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  test_support::writeBytes(dir.file("zero.las"), "");

  // A header that announces no points is valid input: the load succeeds with an empty list, unlike
  // the failures below.
  EXPECT_TRUE(load(empty, true).empty());
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {dir.file("missing.las"), "cannot open"},
      {dir.file("zero.las"), ""},
      {laz, "compressed"},
      {truncated, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    // A failed load has to empty the list as well, and its message has to name the file.
    EXPECT_TRUE(load(c.file, false, &error).empty());
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ColoringInputLists, SetAllPointColorsChangesOnlyTheColour) {
  // Each point carries its index in x and intensity, so a lost or reordered point would be
  // noticed.
  std::vector<ColoringPoint> points(10007);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i].x = static_cast<double>(i);
    points[i].intensity = static_cast<std::int32_t>(i);
    points[i].colorFlag = 1;
  }
  // Three different values, so swapped channels would fail. The colour flag must stay 1: setting a
  // colour doesn't touch it.
  setAllPointColors(points, 255, 254, 253);
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(points[i].red, 255);
    ASSERT_EQ(points[i].green, 254);
    ASSERT_EQ(points[i].blue, 253);
    ASSERT_EQ(points[i].x, static_cast<double>(i));
    ASSERT_EQ(points[i].intensity, static_cast<std::int32_t>(i));
    ASSERT_EQ(points[i].colorFlag, 1);
  }
  std::vector<ColoringPoint> none;
  setAllPointColors(none, 1, 2, 3);
  EXPECT_TRUE(none.empty());
}

TEST(ColoringInputLists, TrajectoryListPutsBaseTimeFirstAndQuaternionWFirst) {
  Trajectory_info_qldata_pack trajectory;
  // Above the signed range: converted as unsigned, so positive.
  trajectory.base_time = (std::uint64_t{1} << 63) + 5;
  EXPECT_EQ(buildTrajectoryList(trajectory), TrajectoryList{{9223372036854775808.0}});

  Trajectory_info_file_cell row;
  row.timestamp = 0.5;
  row.x = 1;
  row.y = 2;
  row.z = 3;
  row.quat = Eigen::Quaterniond(0.1, 0.2, 0.3, 0.4);  // Eigen's constructor takes w first
  // Set so that a leaked field would show: a row has exactly eight values, namely time, position
  // and quaternion.
  row.aux_int1 = 7;
  trajectory.dq_trajectory_info_data.push_back(row);
  row.timestamp = 0.7;
  trajectory.dq_trajectory_info_data.push_back(row);
  trajectory.base_time = 1700000000123;
  const TrajectoryList list = buildTrajectoryList(trajectory);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::vector<double>{1700000000123.0});
  EXPECT_EQ(list[1], (std::vector<double>{0.5, 1, 2, 3, 0.1, 0.2, 0.3, 0.4}));
  // Row times stay as stored; the base time is not added to them.
  EXPECT_EQ(list[2][0], 0.7);
}
