#include "SceneControlMessageCapture.h"
#include "scenecontrol/GpsTimeKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using KT::SceneControl::FrameAssignmentTable;
using KT::SceneControl::gpsTimeKey;
using KT::SceneControl::gpsTimeKeyOfTime;

TEST(FrameAssignmentTable, KeysBelongToTheLatestFrameAtOrBeforeThem) {
  const FrameAssignmentTable table({100, 103, 107});
  const std::vector<std::pair<int, int>> expected{{100, 100}, {101, 100}, {102, 100}, {103, 103}, {104, 103}, {105, 103}, {106, 103}, {107, 107}, {99, 0}, {108, 0}, {-5, 0}, {0, 0}};
  for (const auto& e : expected)
    EXPECT_EQ(table.frameOf(e.first), e.second) << "key " << e.first;
}

TEST(FrameAssignmentTable, FirstAfterLastOrEmptyListAssignsNothing) {
  for (const std::vector<int>& list : {std::vector<int>{107, 103, 100}, std::vector<int>{}}) {
    const FrameAssignmentTable table(list);
    EXPECT_TRUE(table.empty());
    for (int k : {99, 100, 103, 105, 107})
      EXPECT_EQ(table.frameOf(k), 0) << "key " << k;
  }
}

TEST(FrameAssignmentTable, ListKeysOutsideFirstAndLastAnswerNothing) {
  // Walking up from the first entry never meets 50, and keys past the last
  // entry are outside the table, whatever the list holds there.
  const FrameAssignmentTable table({100, 50, 120, 104, 110});
  const std::vector<std::pair<int, int>> expected{{100, 100}, {103, 100}, {104, 104}, {109, 104}, {110, 110}, {111, 0}, {120, 0}, {50, 0}, {60, 0}};
  for (const auto& e : expected)
    EXPECT_EQ(table.frameOf(e.first), e.second) << "key " << e.first;
  EXPECT_EQ(table.heldKeys(), 3u);
}

TEST(FrameAssignmentTable, DistantPoseRowsCostOneEntryEach) {
  // Pose rows at 0 s and 10^6 s span 10^8 hundredths; one entry per
  // hundredth would be gigabytes.
  const FrameAssignmentTable table({gpsTimeKeyOfTime(0.0, 0.0), gpsTimeKeyOfTime(1.0e6, 0.0)});
  EXPECT_EQ(table.heldKeys(), 2u);
  EXPECT_EQ(table.frameOf(0), 0);
  EXPECT_EQ(table.frameOf(99999999), 0);
  EXPECT_EQ(table.frameOf(100000000), 100000000);
  EXPECT_EQ(table.frameOf(100000001), 0);
}

TEST(GpsTimeKey, PoseAndPointStoredAtTheSameTimeShareOneKey) {
  // A pose at 2.1 s and a point whose field stores that time: the key is
  // formed from the stored float on both sides. (Forming the pose key from
  // the double, 2.1 * 100, gives 210 while the point's 2.0999999 gives 209.)
  struct Case {
    double time_s;
    double shift;
  };
  for (const Case& c : {Case{2.1, 0.0}, Case{2.1, 2.0}, Case{1000002.1, 1000000.0}, Case{37.37, 30.0}}) {
    const float stored = static_cast<float>(c.time_s - c.shift);
    const int pointKey = gpsTimeKey(stored, c.shift);
    EXPECT_EQ(gpsTimeKeyOfTime(c.time_s, c.shift), pointKey) << c.time_s << " shift " << c.shift;
    EXPECT_EQ(pointKey, static_cast<int>(std::trunc((static_cast<double>(stored) + c.shift) * 100.0)));
  }
  EXPECT_EQ(gpsTimeKey(2.1f, 0.0), 209);
  EXPECT_EQ(gpsTimeKey(0.1f, 2.0), 210);
  EXPECT_EQ(gpsTimeKey(-1.005f, 0.0), -100);  // truncation toward zero
}

TEST(GpsTimeKey, TimesOutsideTheIntRangeGetNoKeyAndOneLine) {
  scenecontrol_test::QtMessageCapture capture;
  struct Case {
    float stored;
    double shift;
    int key;
    bool logged;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.0f, 21474836.47, 2147483647, false},  // the last key
      {0.0f, 21474836.48, 0, true},            // 2^31 hundredths
      {0.0f, -21474836.48, -2147483647 - 1, false},
      {0.0f, -21474836.50, 0, true},
      {3.0e30f, 0.0, 0, true},
      {nan, 0.0, 0, true},
      {inf, 0.0, 0, true},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(gpsTimeKey(c.stored, c.shift), c.key) << c.stored << " + " << c.shift;
    EXPECT_EQ(capture.entries().size(), c.logged ? 1u : 0u) << c.stored << " + " << c.shift;
  }
}

}  // namespace
