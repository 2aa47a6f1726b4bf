// What the run set-up hands the control points: the mark list, the motor
// samples and the mount transforms.
#include "wembo_refine/Control_Point.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"

using input_test::LogCapture;
using input_test::ScratchDir;

// The product number picks the line format, so it is set before the read. The log is captured
// first as well, because the last checks count the messages written during the read.
TEST(ControlPointMarks, LineFormatFollowsTheProductCode) {
  struct Mark {
    std::string name;
    double time, value;
  };
  struct Case {
    const char* what;
    int product;
    std::string text;
    std::vector<Mark> marks;
  };
  // Under product 1 the last two words are time and value, and the words before them form the
  // name: "gate post 12.5 3" gives "gate post", 12.5, 3. The empty line and the one-word line give
  // no mark. Under product 2 only the last word is a number, and a bare time is named by its line
  // index, so 12.75 on the third line becomes P2, not P1.
  const Case cases[] = {
      {"M2: name words, time, value", 1, "gate post 12.5 3\r\nP1 13.25 -1\n\nlonely\n", {{"gate post", 12.5, 3}, {"P1", 13.25, -1}}},
      {"M2: doubled blank keeps an empty piece", 1, "a  7.5 2\n", {{"a ", 7.5, 2}}},
      {"K7: bare times are numbered by position", 2, "10.5\nstart 11\n12.75\n", {{"P0", 10.5, 0}, {"start", 11, 0}, {"P2", 12.75, 0}}},
      {"K7: two name words", 2, "north corner 20.125\n", {{"north corner", 20.125, 0}}},
      {"M4: lines are counted, not read", 3, "x 1 2\ny 3 4\n", {{"", 0, 0}, {"", 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("标记");
    Control_Point cp;
    cp.setProductType(c.product);
    LogCapture log;
    EXPECT_TRUE(cp.readMarksInfoData(dir.write("markinfo.txt", c.text)));
    // The loop below indexes both lists by the same i, so a size mismatch has to stop the test
    // here.
    ASSERT_EQ(cp.marks.size(), c.marks.size());
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      EXPECT_EQ(cp.marks[i].name, c.marks[i].name) << i;
      EXPECT_EQ(cp.marks[i].time, c.marks[i].time) << i;
      EXPECT_EQ(cp.marks[i].value, c.marks[i].value) << i;
    }
    EXPECT_EQ(cp.point_pairs.size(), c.marks.size());
    EXPECT_EQ(cp.status, 3);  // three marks or fewer
    EXPECT_EQ(log.count("markinfo.size(): " + std::to_string(c.marks.size())), 1);
    EXPECT_EQ(log.count("markinfo data done"), 1);
  }
}

TEST(ControlPointMarks, StatusThreeForMissingFileOrThreeMarks) {
  struct Case {
    const char* what;
    const char* text;  // nullptr: no file
    bool result;
    int status;
  };
  // A true result does not mean status 0: three marks read without error still leave status 3, the
  // same as a missing file. A fourth mark gives status 0.
  const Case cases[] = {
      {"no file", nullptr, false, 3},
      {"three marks", "a 1 0\nb 2 0\nc 3 0\n", true, 3},
      {"four marks", "a 1 0\nb 2 0\nc 3 0\nd 4 0\n", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = c.text ? dir.write("markinfo.txt", c.text) : dir.file("markinfo.txt");
    Control_Point cp;
    LogCapture log;
    EXPECT_EQ(cp.readMarksInfoData(path), c.result);
    EXPECT_EQ(cp.status, c.status);
    EXPECT_EQ(log.count("can not open markinfo file"), c.text ? 0 : 1);
    EXPECT_EQ(log.count("readMarksInfoData dataSource_path: " + path), 1);
  }
}

TEST(ControlPointMounts, RotationRowsTranslationAndPedestal) {
  Control_Point cp;
  // The nine rotation values are taken row by row. Here they turn by 90 degrees about z; read
  // column by column they would turn by -90 degrees.
  cp.setMountTransforms({1, 2, 3}, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0.7});
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  expected.topRightCorner<3, 1>() << 1, 2, 3;
  EXPECT_TRUE(cp.T_imu_lidar.isApprox(expected));
  Eigen::Matrix4d pedestal = Eigen::Matrix4d::Identity();
  pedestal(2, 3) = 0.7;
  EXPECT_TRUE(cp.T_pedestal.isApprox(pedestal));

  // Short lists leave the transform they feed as it was.
  Control_Point short_lists;
  LogCapture log;
  // Two values are one short of a translation and the pedestal list is empty, so both transforms
  // stay at identity.
  short_lists.setMountTransforms({1, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {});
  EXPECT_TRUE(short_lists.T_imu_lidar.isIdentity());
  EXPECT_TRUE(short_lists.T_pedestal.isIdentity());
}
