// The GNSS-to-LiDAR match: the straight-track refusal with its limit, and
// the match of an L-shaped track against its RTK track (turned, shifted,
// with a lever arm and a clock delay), also from a stretch far from the RTK
// origin, and the failure on a poor fitness.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"

namespace gnssmatch_test {

using ql::qlslam_mapper::gpsOdom_DATA;
using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;

std::string gmRtkLine(double t, const Eigen::Vector3d& p) {
  char line[200];
  std::snprintf(line, sizeof line, "%.3f %.4f %.4f %.4f 0 0 0 4 0 0 0\n", t, p.x(), p.y(), p.z());
  return line;
}

class GnssMatch : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->surf_num = 5;
    params->scan_s_search_n = 5;
    params->gpsEnableFlag = true;
    params->project_tempPath = dir.str() + "/";
    params->maxGpsInitDuration = 100.0f;
    params->icpRegistrationThreshold = 0.1f;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  test_support::TempDir dir{"gnss_match"};
  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

// Points along x, alternately r to either side: the RMS distance from the
// line is r, and sqrt(E / N) = sqrt(50) r, so the limit is sqrt(0.125).
TEST_F(GnssMatch, StraightTrackIsRefusedUpToItsLimit) {
  struct Case {
    double r;
    bool line;
  };
  MAPOptimization m;
  for (const Case c : {Case{0.0, true}, Case{0.34, true}, Case{0.37, false}}) {
    SCOPED_TRACE(c.r);
    std::list<gpsOdom_DATA> track;
    for (int i = 0; i < 400; ++i) {
      gpsOdom_DATA g;
      g.x = 0.5f * static_cast<float>(i) * 0.8f;
      g.y = 0.5f * static_cast<float>(i) * 0.6f + static_cast<float>(i % 2 ? c.r : -c.r) * 0.8f;
      g.x -= static_cast<float>(i % 2 ? c.r : -c.r) * 0.6f;
      g.z = 0.0f;
      track.push_back(g);
    }
    EXPECT_EQ(m.gnssTrackIsLine(track), c.line);
  }

  // Through the per-scan call: every try on a straight stretch moves the
  // start 10 s later, until it lies beyond the last key pose.
  std::string rtk;
  for (int i = 0; i <= 200; ++i) rtk += gmRtkLine(1000.0 + 0.1 * i, Eigen::Vector3d(0.1 * i, 0.0, 0.0));
  test_support::writeBytes(dir.str() + "/post_data.rtk.txt", rtk);
  params->gpsInitTime = 5.0f;
  m.baseTime = 1000u;
  for (int k = 0; k <= 20; ++k) {
    PointXYZIRPYT p{};
    p.x = static_cast<float>(k);
    p.intensity = static_cast<float>(k);
    p.time = k;
    m.cloudKeyPoses6D->push_back(p);
  }
  std::vector<float> times;
  for (int scan = 0; scan < 3; ++scan) {
    m.obtain_gps_2_lidar_transform();
    times.push_back(params->gpsInitTime);
  }
  EXPECT_EQ(times, (std::vector<float>{15.0f, 25.0f, 25.0f}));
  EXPECT_FALSE(m.gnssInitialised);
}

// An L-shaped body track at 0.5 m/s (key poses at 10 Hz) and its RTK track:
// the antenna (lever arm 0.1, 0.2, 0.3 turning with the motor at 30 degrees)
// turned by 30 degrees and shifted, stamped by a receiver clock 0.03 s behind
// the LiDAR clock (a fix taken at t carries the stamp t - 0.03). The match
// finds the heading, the position and the offset; also when the stretch
// starts 100 m from the file's first fix; a fitness above the threshold
// fails. Fixes taken between the key poses (at the key-pose times plus
// 0.03 s) are matched with the bias that point-to-point ICP has there.
TEST_F(GnssMatch, LShapedTrackIsMatchedWithItsHeadingPositionAndOffset) {
  params->gpsAntennaPos = {0.1, 0.2, 0.3};
  params->gpsAntennaXyz = Eigen::Vector3d(0.1, 0.2, 0.3);
  params->gpsTimeOffsetInterpolationFlag = true;
  const auto bodyAt = [](double t) {
    // 10 m along x, then 10 m along y.
    const double s = 0.5 * t;
    Eigen::Isometry3d b = Eigen::Isometry3d::Identity();
    if (s < 10.0) {
      b.translation() = Eigen::Vector3d(s, 0.0, 0.0);
    } else {
      b.translation() = Eigen::Vector3d(10.0, s - 10.0, 0.0);
      b.linear() = Eigen::AngleAxisd(M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    }
    return b;
  };
  const Eigen::Matrix3d motor = Eigen::AngleAxisd(-30.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const auto antennaAt = [&](double t) {
    const Eigen::Isometry3d b = bodyAt(t);
    return Eigen::Vector3d(b.translation() + b.linear() * motor * Eigen::Vector3d(0.1, 0.2, 0.3));
  };
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(30.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d shift(3.0, -2.0, 0.5);
  struct Case {
    const char* name;
    bool farStart;
    float threshold;
    bool matched;
    double delay;
    double lag;  // a fix is taken this long after the key pose of its index
  };
  for (const Case c : {Case{"stretch at the file's start", false, 0.1f, true, 0.03, 0.0},
                       Case{"stretch 100 m from the first fix", true, 0.1f, true, 0.03, 0.0},
                       Case{"fixes between the key poses", false, 0.1f, true, 0.03, 0.03},
                       Case{"fixes between the key poses, far start", true, 0.1f, true, 0.03, 0.03},
                       Case{"clocks that agree", false, 0.1f, true, 0.0, 0.0},
                       Case{"fitness above the threshold", false, -1.0f, false, 0.03, 0.0}}) {
    SCOPED_TRACE(c.name);
    const double delay = c.delay;
    params->icpRegistrationThreshold = c.threshold;
    params->gpsInitTime = 38.0f;
    std::string rtk;
    const Eigen::Vector3d origin = c.farStart ? Eigen::Vector3d(-100.0, 0.0, 0.0) : Eigen::Vector3d::Zero();
    if (c.farStart) rtk += gmRtkLine(900.0, turn * origin + shift);
    for (int i = 0; i <= 400; ++i) {
      const double taken = 0.1 * i + c.lag;
      rtk += gmRtkLine(1000.0 + taken - delay, turn * antennaAt(taken) + shift);
    }
    test_support::writeBytes(dir.str() + "/post_data.rtk.txt", rtk);
    std::string motorText;
    for (int i = -100; i <= 8200; ++i) motorText += std::to_string(1000.0 + 0.005 * i) + " 30.0\n";
    test_support::writeBytes(dir.str() + "/loop_markinfo.txt", motorText);

    MAPOptimization m;
    m.baseTime = 1000u;
    for (int k = 0; k <= 400; ++k) {
      const double t = 0.1 * k;
      const Eigen::Isometry3d b = bodyAt(t);
      PointXYZIRPYT body{};
      body.x = static_cast<float>(b.translation().x());
      body.y = static_cast<float>(b.translation().y());
      body.z = static_cast<float>(b.translation().z());
      const Eigen::Matrix3d r = b.linear();
      body.roll = static_cast<float>(std::atan2(r(2, 1), r(2, 2)));
      body.pitch = static_cast<float>(std::asin(-r(2, 0)));
      body.yaw = static_cast<float>(std::atan2(r(1, 0), r(0, 0)));
      m.imuPoseToLidarPose(body);
      body.intensity = static_cast<float>(k);
      body.time = t;
      m.cloudKeyPoses6D->push_back(body);
    }
    log.clear();
    m.obtain_gps_2_lidar_transform();
    EXPECT_EQ(m.gnssInitialised, c.matched) << log.text();
    if (!c.matched) {
      EXPECT_NE(log.text().find(" ERROR_FITNESS "), std::string::npos);
      EXPECT_EQ(params->gpsInitTime, 48.0f);
      continue;
    }
    EXPECT_NE(log.text().find("rtk init succeeded"), std::string::npos);
    const Eigen::Matrix3d r = m.gnssToLidar.block<3, 3>(0, 0);
    const double yaw = std::atan2(r(1, 0), r(0, 0)) * 180.0 / M_PI;
    // A fix (relative to the file's first) mapped by the transform lands on
    // the antenna position of the time it was taken.
    const Eigen::Vector3d first = turn * (c.farStart ? origin : antennaAt(c.lag)) + shift;
    double worst = 0.0;
    for (double t : {2.0, 17.0, 25.0, 38.0}) {
      const Eigen::Vector3d fix = turn * antennaAt(t + c.lag) + shift - first;
      const Eigen::Vector3d mapped = (m.gnssToLidar * fix.homogeneous()).head<3>();
      worst = std::max(worst, (mapped - antennaAt(t + c.lag)).norm());
    }
    std::printf("%s: heading %.4f deg, worst position %.4f m, offset %.3f s\n", c.name, yaw, worst,
                m.preprocess->gps_time_offset);
    if (c.lag == 0.0) {
      EXPECT_NEAR(yaw, -30.0, 0.01);
      EXPECT_LT(worst, 0.002) << worst;
      EXPECT_FLOAT_EQ(m.preprocess->gps_time_offset, static_cast<float>(delay));
    } else {
      // Point-to-point ICP between two tracks sampled 1.5 cm apart along the
      // path (0.03 s at 0.5 m/s) lays the samples nearer onto each other than
      // at the truth, by turning the L about its middle: about 0.1 degrees
      // and 0.02 s of offset. Started at the true transform it moves there
      // too: the nearest-point distances are smallest there.
      EXPECT_NEAR(yaw, -30.0, 0.15);
      EXPECT_LT(worst, 0.02) << worst;
      EXPECT_GT(m.preprocess->gps_time_offset, 0.005f);
      EXPECT_LE(m.preprocess->gps_time_offset, 0.0301f);
    }
  }
}

TEST_F(GnssMatch, OffsetIsTheFullestBinTheLowestAmongEquals) {
  struct Case {
    std::vector<double> differences;
    float offset;
  };
  const Case cases[] = {
      {{}, 0.0f},
      {{0.031, 0.029, 0.034, -0.1}, 0.03f},
      {{0.02, 0.021, -0.05, -0.052}, -0.05f},  // two bins of two: the lower
      {{0.015, 0.0149}, 0.01f},                // bins 2 (1.5 rounded away from 0) and 1
      {{-0.025}, -0.03f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ql::qlslam_mapper::gnssTimeOffsetFromDifferences(c.differences), c.offset);
}

TEST_F(GnssMatch, TimeDifferencesLeaveOutNearOriginPointsAndLongGaps) {
  const auto cloud = [](std::vector<float> xs) {
    pcl::PointCloud<pcl::PointXYZ> c;
    for (float x : xs) c.push_back(pcl::PointXYZ(x, 0.0f, 0.0f));
    return c;
  };
  // Without interpolation: the RTK point 0.2 m from the origin takes no part.
  EXPECT_EQ(ql::qlslam_mapper::gnssTimeDifferences(cloud({0.2f, 5.0f}), {1.0, 2.0}, cloud({0.2f, 5.0f}), {1.05, 2.05},
                                                   false)
                .size(),
            1u);
  // With it: records 0.2 s apart are filled in (the antenna point meets the
  // filled-in point of time 0.1), 0.3 s apart they are not.
  struct Case {
    double gap;
    std::size_t found;
  };
  for (const Case c : {Case{0.2, 1}, Case{0.3, 0}}) {
    SCOPED_TRACE(c.gap);
    const std::vector<double> d = ql::qlslam_mapper::gnssTimeDifferences(cloud({0.0f, 1.0f}), {0.0, c.gap},
                                                                         cloud({0.5f}), {c.gap / 2.0 + 0.05}, true);
    ASSERT_EQ(d.size(), c.found);
    if (c.found) EXPECT_NEAR(d[0], 0.05, 1e-9);
  }
}

}  // namespace gnssmatch_test
