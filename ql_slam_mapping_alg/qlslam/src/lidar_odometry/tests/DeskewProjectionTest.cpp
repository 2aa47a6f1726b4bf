// The geometric steps of the scan delivery: the range-image projection with
// its cells and range limits, the spherical interpolation against scipy, the
// undistortion of a wall scanned while the body turns or walks at any
// heading, and the choice of the odometry records and of the motion that
// allows their shift.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "util/quaternionSlerp.h"

namespace deskew_test {

using ql::qlslam_mapper::DataPreprocess;
using ql::qlslam_mapper::IMU_DATA;
using ql::qlslam_mapper::ImuOdometry;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRT;

// The parameter record of these tests: 16 lines by 1800 columns, ranges 0.5
// to 50 m, the near cloud up to 20 m, the band 1 to 40 m, the LiDAR axes
// along the body's.
class DeskewProjection : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    p.N_SCAN = 16;
    p.Horizon_SCAN = 1800;
    p.Frequency_Lidar = 10;
    p.lidar_min_dis = 0.5f;
    p.lidar_max_dis = 50.0f;
    p.farPointsTH = 20.0f;
    p.scan_match_mindis = 1.0f;
    p.scan_match_maxdis = 40.0f;
    p.lbRotation = Eigen::Matrix3d::Identity();
    p.lbTranslation = Eigen::Vector3d::Zero();
    p.imuAberrationFlag = true;
    p.imu_odom = true;
    p.min_motion_hreshold = 0.5f;
    params = &p;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  // A new delivery object (after the parameters are final) with an empty scan.
  std::unique_ptr<DataPreprocess> makeDelivery() {
    auto dp = std::make_unique<DataPreprocess>();
    dp->resetScanState();
    return dp;
  }

  qlslam_test::QlslamMessageCapture log;
  ParamServer* params = nullptr;
};

PointXYZIRT deskewPoint(float x, float y, float z, std::uint16_t ring, double t = 0.0) {
  PointXYZIRT p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 7.0f;
  p.ring = ring;
  p.timestamp = t;
  return p;
}

// Largest distance of the points from their least-squares plane.
double deskewPlaneSpread(const std::vector<Eigen::Vector3d>& points) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const auto& p : points) mean += p;
  mean /= static_cast<double>(points.size());
  Eigen::MatrixXd centred(points.size(), 3);
  for (std::size_t i = 0; i < points.size(); ++i) centred.row(static_cast<Eigen::Index>(i)) = (points[i] - mean).transpose();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
  const Eigen::Vector3d normal = svd.matrixV().col(2);
  double spread = 0.0;
  for (const auto& p : points) spread = std::max(spread, std::fabs((p - mean).dot(normal)));
  return spread;
}

IMU_DATA deskewYawSample(double t, double yaw) {
  IMU_DATA s;
  s.timestamp = t;
  const Eigen::Quaterniond q(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
  s.orientation[0] = q.x();
  s.orientation[1] = q.y();
  s.orientation[2] = q.z();
  s.orientation[3] = q.w();
  return s;
}

ImuOdometry deskewRecord(double t, float x, float y, double yaw = 0.0, float vx = 0.0f, float vy = 0.0f) {
  ImuOdometry r;
  r.timestamp = t;
  r.x = x;
  r.y = y;
  const Eigen::Quaterniond q(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
  r.orientation[0] = q.x();
  r.orientation[1] = q.y();
  r.orientation[2] = q.z();
  r.orientation[3] = q.w();
  r.velocity[0] = vx;
  r.velocity[1] = vy;
  return r;
}

// One table: where a point lands in the range image and which cloud and
// counts it reaches.
TEST_F(DeskewProjection, PointsLandInTheirCellsAndClouds) {
  namespace dt = deskew_test;
  struct Cell {
    int row, column;
    float range;
  };
  struct Case {
    const char* name;
    std::vector<ql::qlslam_mapper::PointXYZIRT> points;
    std::vector<Cell> cells;  // cells that hold a range afterwards
    std::size_t near, far;
    int band;
    float mean_range;  // NaN: no point kept
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"along +x", {dt::deskewPoint(5, 0, 0, 3)}, {{3, 900, 5}}, 1, 0, 1, 5},
      {"along +y", {dt::deskewPoint(0, 5, 0, 3)}, {{3, 1350, 5}}, 1, 0, 1, 5},
      {"along -y", {dt::deskewPoint(0, -5, 0, 3)}, {{3, 450, 5}}, 1, 0, 1, 5},
      {"along -x wraps to column 0", {dt::deskewPoint(-5, 0, 0, 3)}, {{3, 0, 5}}, 1, 0, 1, 5},
      // The body turned by a quarter about z: LiDAR +x is body +y.
      {"column of the body point",
       {dt::deskewPoint(5, 0, 0, 3)},
       {{3, 1350, 5}},
       1,
       0,
       1,
       5,
       Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix()},
      {"ring N_SCAN is dropped", {dt::deskewPoint(5, 0, 0, 16)}, {}, 0, 0, 0, nan},
      {"first point of a cell wins",
       {dt::deskewPoint(5, 0, 0, 2), dt::deskewPoint(7, 0, 0, 2)},
       {{2, 900, 5}},
       1,
       0,
       1,
       5},
      {"farPointsTH is near, beyond is far",
       {dt::deskewPoint(20, 0, 0, 0), dt::deskewPoint(20.5f, 0, 0, 1)},
       {{0, 900, 20}, {1, 900, 20.5f}},
       1,
       1,
       2,
       20.25f},
      {"lidar_max_dis is kept, beyond is dropped",
       {dt::deskewPoint(50, 0, 0, 0), dt::deskewPoint(50.01f, 0, 0, 1)},
       {{0, 900, 50}},
       0,
       1,
       0,
       50},
      {"band counts inside 1 to 40 only",
       {dt::deskewPoint(1.5f, 0, 0, 0), dt::deskewPoint(39.9f, 0, 0, 1), dt::deskewPoint(1.0f, 0, 0, 2),
        dt::deskewPoint(40.0f, 0, 0, 3), dt::deskewPoint(45.0f, 0, 0, 4)},
       {{0, 900, 1.5f}, {1, 900, 39.9f}, {2, 900, 1.0f}, {3, 900, 40.0f}, {4, 900, 45.0f}},
       2,
       3,
       2,
       (1.5f + 39.9f + 1.0f + 40.0f + 45.0f) / 5},
      {"below lidar_min_dis is dropped", {dt::deskewPoint(0.4f, 0, 0, 0)}, {}, 0, 0, 0, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->lbRotation = c.rotation;
    auto dp = makeDelivery();
    for (const auto& p : c.points) dp->laserCloudIn->push_back(p);
    dp->projectScan();
    int filled = 0;
    for (Eigen::Index r = 0; r < dp->rangeImage.rows(); ++r)
      for (Eigen::Index k = 0; k < dp->rangeImage.cols(); ++k) filled += dp->rangeImage(r, k) != FLT_MAX;
    EXPECT_EQ(filled, static_cast<int>(c.cells.size()));
    for (const Cell& cell : c.cells) EXPECT_FLOAT_EQ(dp->rangeImage(cell.row, cell.column), cell.range) << cell.column;
    EXPECT_EQ(dp->cloudInfo.cloudNear->size(), c.near);
    EXPECT_EQ(dp->cloudInfo.cloudFar->size(), c.far);
    EXPECT_EQ(dp->cloudInfo.cloudNear->width, c.near);
    EXPECT_EQ(dp->cloudInfo.bandPointCount, c.band);
    if (std::isnan(c.mean_range))
      EXPECT_TRUE(std::isnan(dp->cloudInfo.meanRange)) << dp->cloudInfo.meanRange;
    else
      EXPECT_FLOAT_EQ(dp->cloudInfo.meanRange, c.mean_range);
    // Without IMU orientations a kept point is only taken into the body.
    if (!c.cells.empty() && c.near > 0) {
      const Eigen::Vector3d q = c.rotation * Eigen::Vector3d(c.points[0].x, c.points[0].y, c.points[0].z);
      EXPECT_NEAR(dp->cloudInfo.cloudNear->points[0].x, q.x(), 1e-6);
      EXPECT_NEAR(dp->cloudInfo.cloudNear->points[0].y, q.y(), 1e-6);
      EXPECT_EQ(dp->cloudInfo.cloudNear->points[0].intensity, 7.0f);
    }
  }
}

// scipy's Slerp on random pairs (either sign of the dot product), and a
// quaternion with its own negation.
TEST_F(DeskewProjection, SlerpEqualsScipyAndKeepsAQuaternionAgainstItsNegation) {
  using ql::qlslam_mapper::quaternionSlerp;
  using ql::qlslam_mapper::QuaternionXyzw;
  test_support::TempDir dir("slerp");
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  const auto randomUnit = [&] {
    QuaternionXyzw q;
    double n = 0.0;
    for (double& c : q) {
      c = normal(rng);
      n += c * c;
    }
    for (double& c : q) c /= std::sqrt(n);
    return q;
  };
  struct Row {
    QuaternionXyzw p, q;
    double t;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back({randomUnit(), randomUnit(), i % 20 == 0 ? 0.0 : i % 20 == 1 ? 1.0
                                                                                                            : fraction(rng)});
  std::ostringstream text;
  text.precision(17);
  for (const Row& r : rows) {
    for (double c : r.p) text << c << ' ';
    for (double c : r.q) text << c << ' ';
    text << r.t << '\n';
  }
  const std::string input = dir.file("pairs.txt");
  std::ofstream(input) << text.str();
  const ql_test::CommandResult oracle = ql_test::runPythonCode(
      "import sys, numpy as np\n"
      "from scipy.spatial.transform import Rotation, Slerp\n"
      "for line in open(sys.argv[1]):\n"
      "    v = [float(x) for x in line.split()]\n"
      "    s = Slerp([0.0, 1.0], Rotation.from_quat([v[0:4], v[4:8]]))\n"
      "    print(' '.join('%.17g' % c for c in s([v[8]]).as_quat()[0]))\n",
      {input});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  std::istringstream expected(oracle.out);
  for (const Row& r : rows) {
    QuaternionXyzw e;
    for (double& c : e) ASSERT_TRUE(expected >> c);
    const QuaternionXyzw got = quaternionSlerp(r.p, r.q, r.t);
    // scipy returns either sign of the same rotation.
    double same = 0.0, opposite = 0.0;
    for (int i = 0; i < 4; ++i) {
      same = std::max(same, std::fabs(got[i] - e[i]));
      opposite = std::max(opposite, std::fabs(got[i] + e[i]));
    }
    EXPECT_LT(std::min(same, opposite), 1e-9) << "t " << r.t;
  }

  for (int i = 0; i < 20; ++i) {
    const QuaternionXyzw p = randomUnit();
    const QuaternionXyzw minus_p{-p[0], -p[1], -p[2], -p[3]};
    for (const double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
      const QuaternionXyzw r = quaternionSlerp(p, minus_p, t);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(r[k], p[k], 1e-15) << "t " << t;
    }
  }
}

// A wall 5 m ahead scanned over one 0.1 s sweep while the body yaws at
// 1 rad/s, 200 Hz IMU orientations: planar within 1 cm once undistorted;
// without the aberration flag, or with two orientations only, each point is
// only taken into the body.
TEST_F(DeskewProjection, UndistortionFlattensAWallScannedWhileTurning) {
  namespace dt = deskew_test;
  params->lbTranslation = Eigen::Vector3d(0.02, 0.0, 0.12);
  const double t0 = 500.0;
  const double sweep = 0.1;
  const int count = 400;
  std::vector<ql::qlslam_mapper::PointXYZIRT> points;
  std::vector<Eigen::Vector3d> body_points;
  for (int i = 0; i < count; ++i) {
    const double t = t0 + 1e-4 + sweep * i / count;
    const double frac = static_cast<double>(i) / count;
    // The wall x = 5 in the frame of the scan start, seen from the body
    // turned by yaw (t - t0).
    const Eigen::Vector3d wall(5.0, -3.0 + 6.0 * frac, -1.0 + 2.0 * ((i * 7) % 16) / 16.0);
    const Eigen::Vector3d body = Eigen::AngleAxisd(-(t - t0), Eigen::Vector3d::UnitZ()) * wall;
    const Eigen::Vector3d lidar = body - params->lbTranslation;
    points.push_back(dt::deskewPoint(static_cast<float>(lidar.x()), static_cast<float>(lidar.y()),
                                     static_cast<float>(lidar.z()), static_cast<std::uint16_t>(i % 16), t));
    body_points.push_back(body);
  }
  const auto spreadOf = [](const pcl::PointCloud<pcl::PointXYZI>& cloud) {
    std::vector<Eigen::Vector3d> v;
    for (const auto& p : cloud.points) v.emplace_back(p.x, p.y, p.z);
    return dt::deskewPlaneSpread(v);
  };
  struct Case {
    const char* name;
    bool aberration;
    int samples;  // 200 Hz from t0 - 0.05; 2 gives two orientations only
    bool undistorted;
  };
  for (const Case c : {Case{"undistorted", true, 80, true}, Case{"flag clear", false, 80, false},
                       Case{"two orientations", true, 2, false}}) {
    SCOPED_TRACE(c.name);
    params->imuAberrationFlag = c.aberration;
    auto dp = makeDelivery();
    for (int k = 0; k < c.samples; ++k) {
      const double t = c.samples == 2 ? t0 - 0.05 + k * 0.3 : t0 - 0.05 + k * 0.005;
      dp->imuQueue.push_back(dt::deskewYawSample(t, t - t0));
    }
    for (const auto& p : points) dp->laserCloudIn->push_back(p);
    dp->timeScanCur = t0;
    dp->timeScanNext = t0 + sweep;
    dp->collectImuOrientation();
    ASSERT_EQ(dp->cloudInfo.imuOrientationValid, 1);
    dp->projectScan();
    const pcl::PointCloud<pcl::PointXYZI>& near = *dp->cloudInfo.cloudNear;
    ASSERT_GT(near.size(), static_cast<std::size_t>(count * 9 / 10));
    if (c.undistorted) {
      EXPECT_LT(spreadOf(near), 0.01);
      continue;
    }
    EXPECT_GT(spreadOf(near), 0.03);
    // Only the body transform: the points as the body saw them, in order.
    std::size_t k = 0;
    for (const auto& p : near.points) {
      while (k < body_points.size() && (body_points[k] - Eigen::Vector3d(p.x, p.y, p.z)).norm() > 1e-5) ++k;
      ASSERT_LT(k, body_points.size()) << "a point that is no body point";
    }
  }
}

// Walking straight ahead (the body's +x) towards a wall 5 m away, 0.15 m of
// odometry shift over the sweep, the body held at one IMU heading: the
// undistorted points lie on the wall of the first point's frame at every
// heading, because the shift is motion in the frame of the scan start.
TEST_F(DeskewProjection, OdometryShiftMovesAlongTheStartFrameAtAnyHeading) {
  namespace dt = deskew_test;
  const double t0 = 500.0;
  const double sweep = 0.1;
  const float shift = 0.15f;
  const int count = 400;
  const double first = t0 + 1e-4;
  for (const double heading_deg : {0.0, 90.0, 180.0, -135.0}) {
    SCOPED_TRACE(heading_deg);
    auto dp = makeDelivery();
    for (int k = 0; k < 80; ++k)
      dp->imuQueue.push_back(dt::deskewYawSample(t0 - 0.05 + k * 0.005, heading_deg * M_PI / 180.0));
    for (int i = 0; i < count; ++i) {
      const double t = first + sweep * i / count;
      const float walked = static_cast<float>((t - t0) / sweep) * shift;
      dp->laserCloudIn->push_back(dt::deskewPoint(5.0f - walked, -3.0f + 6.0f * i / count,
                                                  -1.0f + 2.0f * static_cast<float>((i * 7) % 16) / 16.0f,
                                                  static_cast<std::uint16_t>(i % 16), t));
    }
    dp->timeScanCur = t0;
    dp->timeScanNext = t0 + sweep;
    dp->collectImuOrientation();
    ASSERT_EQ(dp->cloudInfo.imuOrientationValid, 1);
    dp->cloudInfo.odomStartValid = 1;
    dp->odomShiftValid = true;
    dp->odomShiftX = shift;
    dp->odomShiftY = 0.0f;
    dp->projectScan();
    const pcl::PointCloud<pcl::PointXYZI>& near = *dp->cloudInfo.cloudNear;
    ASSERT_GT(near.size(), static_cast<std::size_t>(count * 9 / 10));
    // The wall seen from the first point, which is 0.1 ms into the sweep.
    const float wall = 5.0f - static_cast<float>((first - t0) / sweep) * shift;
    double worst = 0.0;
    for (const auto& p : near.points) worst = std::max(worst, static_cast<double>(std::fabs(p.x - wall)));
    EXPECT_LT(worst, 1e-3);
  }
}

// Records at 0.990, 1.000 and 1.008 s: the older than the scan start less
// 0.01 s goes, and the start record is the nearer neighbour.
TEST_F(DeskewProjection, OdometryStartRecordIsTheNearerNeighbour) {
  namespace dt = deskew_test;
  struct Case {
    double scan_start;
    float start_x;  // the x of the start record
  };
  for (const Case c : {Case{1.003, 2.0f}, Case{1.005, 3.0f}}) {
    SCOPED_TRACE(c.scan_start);
    auto dp = makeDelivery();
    dp->odomQueue = {dt::deskewRecord(0.990, 1.0f, 0.0f), dt::deskewRecord(1.000, 2.0f, 0.0f),
                     dt::deskewRecord(1.008, 3.0f, 0.0f)};
    dp->timeScanCur = c.scan_start;
    dp->timeScanNext = c.scan_start + 0.1;
    dp->odomDeskewInfo();
    EXPECT_EQ(dp->odomQueue.size(), 2u);
    EXPECT_EQ(dp->cloudInfo.odomStartValid, 1);
    EXPECT_EQ(dp->cloudInfo.odomStartPosition[0], c.start_x);
    // The records end before the next scan: no shift.
    EXPECT_FALSE(dp->odomShiftValid);
    EXPECT_NE(log.text().find("odomQueue.back().timestamp < timeScanNext>>>>"), std::string::npos);
  }
}

// The motion test over a table of record sets, and the shift of straight
// motion in the frame of the start record.
TEST_F(DeskewProjection, OdometryShiftOnlyForFastStraightMotion) {
  namespace dt = deskew_test;
  // Along world +y at 2 m/s with the body turned a quarter (its +x along
  // world +y), from 1 m away from the origin, one record per 0.02 s from
  // 0.995 s, swaying 5 mm sideways (a perfectly straight line has a second
  // eigenvalue of 0, which the test refuses).
  const auto straight = [](int n, float speed, float start_y) {
    std::deque<ImuOdometry> records;
    for (int i = 0; i < n; ++i) {
      const double t = 0.995 + 0.02 * i;
      const float sway = i % 2 ? 0.005f : -0.005f;
      records.push_back(
          dt::deskewRecord(t, sway, start_y + speed * static_cast<float>(t - 0.995), M_PI / 2, 0.0f, speed));
    }
    return records;
  };
  std::deque<ImuOdometry> circle;
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    circle.push_back(dt::deskewRecord(0.99 + 0.02 * i, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0,
                                      -2.0f, 0.0f));
  }
  struct Case {
    const char* name;
    std::deque<ImuOdometry> records;
    bool imu_odom, moved;
    bool linear;
  };
  const std::vector<Case> cases = {
      {"six straight records", straight(7, 2.0f, 1.0f), true, true, true},
      {"five records", straight(5, 2.0f, 1.0f), true, true, false},
      {"imu_odom off", straight(7, 2.0f, 1.0f), false, true, false},
      {"slower than min_motion_hreshold", straight(7, 0.4f, 1.0f), true, true, false},
      {"not moved from the origin", straight(7, 2.0f, 1.0f), true, false, false},
      {"on a circle", circle, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->imu_odom = c.imu_odom;
    auto dp = makeDelivery();
    dp->odomQueue = c.records;
    dp->currentPose.movedFromOrigin = c.moved;
    EXPECT_EQ(dp->odomMotionIsLinear(), c.linear);
  }

  // The scan from 1.0 to 1.1 s: start record 0.995, end record 1.095.
  auto dp = makeDelivery();
  dp->odomQueue = straight(7, 2.0f, 1.0f);
  dp->timeScanCur = 1.0;
  dp->timeScanNext = 1.1;
  dp->odomDeskewInfo();
  ASSERT_EQ(dp->cloudInfo.odomStartValid, 1);
  ASSERT_TRUE(dp->odomShiftValid);
  // 0.2 m along world +y is 0.2 m along the start record's +x; the sway of
  // 1 cm between the two records is along world x, the start record's -y.
  EXPECT_NEAR(dp->odomShiftX, 0.2f, 1e-5);
  EXPECT_NEAR(dp->odomShiftY, -0.01f, 1e-5);
  EXPECT_NEAR(dp->odomShiftZ, 0.0f, 1e-6);
}

}  // namespace deskew_test
