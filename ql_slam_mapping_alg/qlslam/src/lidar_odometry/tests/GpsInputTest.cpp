// The RTK reader, the per-scan fix of both methods and the windowed list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <list>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "SensorInputFixture.h"
#include "input/DataPreprocess.h"

namespace gpsinput_test {

// An RTK line of fifteen fields as the device writes them: time, plane
// coordinates, height, three reserved, status, satellites, two reserved, the
// height term, three deviations.
std::string rtkLine(double t, double x, double y, double h, int status, double h_term = 0.0) {
  char text[256];
  std::snprintf(text, sizeof text, "%.3f %.4f %.4f %.4f 0 0 0 %d 18 0 %.4f 0.01 0.01 0.02", t, x, y, h, status,
                h_term);
  return text;
}

ql::qlslam_mapper::gpsOdom_DATA queuedFix(double t, float x) {
  ql::qlslam_mapper::gpsOdom_DATA f;
  f.timestamp = t;
  f.x = x;
  return f;
}

class GpsInput : public sensorinput_test::SensorInputFixture {
 protected:
  // A delivery object whose queue holds fixes at the given times (x the
  // index), at scan time 100.
  std::unique_ptr<ql::qlslam_mapper::DataPreprocess> withFixes(const std::vector<double>& times) {
    auto dp = std::make_unique<ql::qlslam_mapper::DataPreprocess>();
    for (std::size_t i = 0; i < times.size(); ++i) dp->gpsQueue.push_back(queuedFix(times[i], static_cast<float>(i)));
    dp->timeScanCur = 100.0;
    return dp;
  }
  std::vector<double> queuedTimes(const ql::qlslam_mapper::DataPreprocess& dp) const {
    std::vector<double> t;
    for (const auto& f : dp.gpsQueue) t.push_back(f.timestamp);
    return t;
  }
};

// Status 1 and 2 lines before the first status-4 line do not make the
// origin; field 11 shifts z; status 5 and malformed lines are skipped.
TEST_F(GpsInput, FirstFixedLineIsTheOriginAndOnlyFixedLinesQueue) {
  write("post_data.rtk.txt", rtkLine(1.0, 500.0, 600.0, 50.0, 1) + "\n" + rtkLine(1.1, 501.0, 601.0, 51.0, 2) + "\n" +
                                 rtkLine(1.2, 502.0, 602.0, 52.0, 1) + "\n" + rtkLine(1.3, 503.0, 603.0, 53.0, 2) +
                                 "\r\n" + rtkLine(1.4, 1000.25, 2000.5, 30.0, 4, 1.5) + "\n" +
                                 rtkLine(1.5, 1001.25, 2002.5, 30.0, 4, 2.0) + "\n" +
                                 rtkLine(1.6, 1009.0, 2009.0, 39.0, 5) + "\n" +
                                 "1.7 1002.0 2003.0 nan 0 0 0 4 18 0 0.0 0.01 0.01 0.02\n" +
                                 "1.8 1002.0 2003.0 31.0 0 0 0 4 18 0\n" + "\n" +
                                 rtkLine(1.9, 1000.25, 2000.5, 30.0, 4, -0.5));
  ql::qlslam_mapper::DataPreprocess dp;
  ASSERT_TRUE(dp.readGpsData());
  ASSERT_EQ(dp.gpsQueue.size(), 3u);
  const auto& o = dp.gpsQueue[0];
  EXPECT_EQ(o.timestamp, 1.4);
  EXPECT_EQ(o.x, 0.0f);
  EXPECT_EQ(o.y, 0.0f);
  EXPECT_EQ(o.z, 0.0f);
  EXPECT_EQ(o.cov_x, 0.0004f);
  EXPECT_EQ(o.cov_y, 0.0004f);
  EXPECT_EQ(o.cov_z, 0.0025f);
  EXPECT_EQ(dp.gpsQueue[1].x, 1.0f);
  EXPECT_EQ(dp.gpsQueue[1].y, 2.0f);
  EXPECT_EQ(dp.gpsQueue[1].z, 0.5f);  // same height, term 2.0 against 1.5
  EXPECT_EQ(dp.gpsQueue[2].timestamp, 1.9);
  EXPECT_EQ(dp.gpsQueue[2].z, -2.0f);
  EXPECT_TRUE(logHas("gpsQueue data done"));
}

// A fixed line so far from the origin that its difference does not fit a
// float is skipped by both readers rather than queued as infinite.
TEST_F(GpsInput, FixBeyondSinglePrecisionIsSkipped) {
  write("post_data.rtk.txt", rtkLine(1.0, 10.0, 20.0, 5.0, 4) + "\n" +
                                 "1.1 1e300 20.0 5.0 0 0 0 4 18 0 0.0 0.01 0.01 0.02\n" +
                                 rtkLine(1.2, 11.0, 20.0, 5.0, 4) + "\n");
  ql::qlslam_mapper::DataPreprocess dp;
  ASSERT_TRUE(dp.readGpsData());
  ASSERT_EQ(dp.gpsQueue.size(), 2u);
  EXPECT_EQ(dp.gpsQueue[1].x, 1.0f);
  const std::list<ql::qlslam_mapper::gpsOdom_DATA> list = dp.obtain_all_gps_data(0.0, 2.0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().timestamp, 1.2);
}

TEST_F(GpsInput, MissingFileGivesFalseAndEmptyLists) {
  ql::qlslam_mapper::DataPreprocess dp;
  EXPECT_FALSE(dp.readGpsData());
  EXPECT_TRUE(logHas("can not open gps file:  \"" + folder() + "post_data.rtk.txt\"")) << log->text();
  EXPECT_TRUE(dp.obtain_all_gps_data(0.0, 1e9).empty());
  EXPECT_TRUE(logHas("can not open this file: "));
  EXPECT_TRUE(dp.gpsQueue.empty());
}

// Nearest method at scan time 100: fixes more than 0.05 s behind are dropped
// for good, the earliest one within [T - 0.05, T + 0.05) is attached and
// stays queued.
TEST_F(GpsInput, NearestFixWindow) {
  params->gpsOptInterpolationFlag = false;
  struct Case {
    std::vector<double> times;
    bool attached;
    double attached_time;
    std::vector<double> left;
  };
  const std::vector<Case> cases = {
      {{99.90, 99.96, 100.02}, true, 99.96, {99.96, 100.02}},
      {{99.90, 100.06}, false, 0.0, {100.06}},
      {{99.95, 100.0}, true, 99.95, {99.95, 100.0}},
      {{100.05}, false, 0.0, {100.05}},
      {{99.0, 99.5}, false, 0.0, {}},
      {{}, false, 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.times));
    auto dp = withFixes(c.times);
    EXPECT_TRUE(dp->extractGpsData());
    EXPECT_EQ(dp->cloudInfo.gpsAvailable, c.attached);
    if (c.attached) EXPECT_EQ(dp->cloudInfo.gpsData.timestamp, c.attached_time);
    EXPECT_EQ(queuedTimes(*dp), c.left);
  }
  log->clear();
  auto dp = withFixes({99.96});
  dp->extractGpsData();
  EXPECT_TRUE(logHas("gpsQueue.front().timestamp: 99.960000")) << log->text();
  EXPECT_TRUE(logHas("timeScanCur: 100.000000"));
}

// Interpolation between the fixes on both sides of the scan time, both within
// 0.1 s; the record takes the scan time and the queue's variances.
TEST_F(GpsInput, InterpolatedFixWindow) {
  params->gpsOptInterpolationFlag = true;
  struct Case {
    std::vector<double> times;  // fix i has x = i
    bool attached;
    float x;
  };
  const std::vector<Case> cases = {
      {{99.95, 100.05}, true, 0.5f},
      {{99.95, 100.12}, false, 0.0f},
      {{99.95}, false, 0.0f},
      {{99.85, 99.95, 100.05}, true, 1.5f},  // 99.85 dropped, more than 0.1 s behind
      {{99.92, 99.97, 100.03}, true, 1.5f},  // 99.92 dropped, 99.97 is the nearer one behind
      {{100.0, 100.05}, false, 0.0f},        // no fix before the scan time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.times));
    auto dp = withFixes(c.times);
    EXPECT_TRUE(dp->extractGpsData());
    EXPECT_EQ(dp->cloudInfo.gpsAvailable, c.attached);
    if (!c.attached) continue;
    EXPECT_NEAR(dp->cloudInfo.gpsData.x, c.x, 1e-5);
    EXPECT_EQ(dp->cloudInfo.gpsData.timestamp, 100.0);
    EXPECT_EQ(dp->cloudInfo.gpsData.cov_x, 0.0004f);
    EXPECT_EQ(dp->cloudInfo.gpsData.cov_z, 0.0025f);
    EXPECT_EQ(dp->gpsQueue.size(), 2u);  // neither fix is removed
  }
  EXPECT_TRUE(logHas("gpsCurrent_time: 99.970000")) << log->text();
  EXPECT_TRUE(logHas("gpsNext_time: 100.030000"));
  EXPECT_TRUE(logHas("gpsScanCur_data.timestamp: 100.000000"));
}

// The offset moves the fix times of both methods onto the scan clock; the
// nearest method hands on the file's fix time.
TEST_F(GpsInput, TimeOffsetMovesBothMethods) {
  for (const bool interpolate : {false, true}) {
    SCOPED_TRACE(interpolate);
    params->gpsOptInterpolationFlag = interpolate;
    auto dp = withFixes({89.95, 90.05});
    EXPECT_TRUE(dp->extractGpsData());
    EXPECT_FALSE(dp->cloudInfo.gpsAvailable);
    dp = withFixes({89.95, 90.05});
    dp->set_gps_time_offset(10.0f);
    EXPECT_EQ(dp->gps_time_offset, 10.0f);
    EXPECT_TRUE(dp->extractGpsData());
    EXPECT_TRUE(dp->cloudInfo.gpsAvailable);
    EXPECT_EQ(dp->cloudInfo.gpsData.timestamp, interpolate ? 100.0 : 89.95);
  }
  EXPECT_TRUE(logHas("gps_time_offset:  10")) << log->text();
}

// The window [100, 200] takes 99.95 to 200.05 inclusive with the variances of
// the list, relative to the first fixed line of the whole file, and stops at
// the first fixed line after it.
TEST_F(GpsInput, WindowedListSharesTheOriginAndStopsAfterTheWindow) {
  std::string text = rtkLine(50.0, 1000.0, 2000.0, 10.0, 4) + "\n";
  for (const double t : {99.94, 99.95, 150.0, 200.05}) text += rtkLine(t, 1000.0 + t, 2000.0, 10.0, 4) + "\n";
  text += rtkLine(200.06, 1000.0, 2000.0, 10.0, 1) + "\n";  // not fixed: reading goes on
  text += rtkLine(200.07, 1000.0, 2000.0, 10.0, 4) + "\n";
  text += rtkLine(150.5, 1000.0, 2000.0, 10.0, 4) + "\n";  // after the stop
  write("post_data.rtk.txt", text);
  ql::qlslam_mapper::DataPreprocess dp;
  dp.set_gps_time_offset(30.0f);  // not applied to the list
  const std::list<ql::qlslam_mapper::gpsOdom_DATA> list = dp.obtain_all_gps_data(100.0, 200.0);
  std::vector<double> times;
  for (const auto& f : list) times.push_back(f.timestamp);
  EXPECT_EQ(times, (std::vector<double>{99.95, 150.0, 200.05}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FLOAT_EQ(list.front().x, 99.95f);
  EXPECT_EQ(list.front().cov_x, 0.04f);
  EXPECT_EQ(list.front().cov_y, 0.04f);
  EXPECT_EQ(list.front().cov_z, 0.04f);

  ASSERT_TRUE(dp.readGpsData());
  ASSERT_EQ(dp.gpsQueue.size(), 7u);
  EXPECT_EQ(dp.gpsQueue[2].x, list.front().x);  // the same origin
  EXPECT_TRUE(dp.obtain_all_gps_data(300.0, 400.0).empty());
}

}  // namespace gpsinput_test
