// The map optimisation's pose conversions (LiDAR, IMU body, mark reference
// point), the pose interpolation against scipy's Slerp, the gates of the GNSS
// factor with their log lines, its noise, the antenna lever arm, and the pose
// correction without a pending correction.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"

namespace posegnss_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;

// Composes Rz(yaw) * Ry(pitch) * Rx(roll), so a vector is rolled first, then pitched, then yawed.
// The tests compare attitudes through this matrix rather than angle by angle, because two
// different angle triples can describe the same rotation.
Eigen::Matrix3d pgRotation(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Widens the pose's angles to double, so both sides of a comparison are built with the same
// arithmetic.
Eigen::Matrix3d pgRotation(const PointXYZIRPYT& p) { return pgRotation(p.roll, p.pitch, p.yaw); }

// The angles follow the position in the order roll, pitch, yaw. Swapping two of them still
// compiles, since all six arguments are floats.
PointXYZIRPYT pgPose(float x, float y, float z, float roll, float pitch, float yaw) {
  PointXYZIRPYT p{};
  p.x = x;
  p.y = y;
  p.z = z;
  p.roll = roll;
  p.pitch = pitch;
  p.yaw = yaw;
  return p;
}

// Gives each test its own ParamServer. It is one shared instance per process, so a value set by
// one test would otherwise reach the next one.
class PoseGnss : public testing::Test {
 protected:
  // The old instance is released before the new one is fetched, so the test starts from fresh
  // parameters even if something earlier in the process left one behind. The two counts are set
  // here, before a test body constructs its MAPOptimization.
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->surf_num = 5;
    params->scan_s_search_n = 5;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  // Points at the instance fetched in SetUp and is valid until TearDown releases it. Tests write
  // their settings through it.
  ParamServer* params = nullptr;
};

// Checks the lever arm first with numbers that can be worked by hand, then checks that the two
// conversions cancel on random poses.
TEST_F(PoseGnss, LidarToImuTurnsTheLeverArmAndTheReverseUndoesIt) {
  params->lbTranslation = Eigen::Vector3d(1.0, 2.0, 3.0);
  MAPOptimization m;
  PointXYZIRPYT identity = pgPose(0, 0, 0, 0, 0, 0);
  // With no rotation the body lies at the lever arm turned by +90 degrees about z, where (x, y)
  // becomes (-y, x): (1, 2, 3) gives (-2, 1, 3).
  m.lidarPoseToImuPose(identity);
  EXPECT_NEAR(identity.x, -2.0f, 1e-6);
  EXPECT_NEAR(identity.y, 1.0f, 1e-6);
  EXPECT_NEAR(identity.z, 3.0f, 1e-6);
  m.imuPoseToLidarPose(identity);
  EXPECT_NEAR(identity.x, 0.0f, 1e-6);
  EXPECT_NEAR(identity.y, 0.0f, 1e-6);
  EXPECT_NEAR(identity.z, 0.0f, 1e-6);

  // Changed after m was constructed. The round trip needs both conversions to use the same lever
  // arm.
  params->lbTranslation = Eigen::Vector3d(0.12, -0.4, 0.9);
  // The fixed seed makes a failing index reproducible.
  std::mt19937 rng(124);
  std::uniform_real_distribution<float> position(-50.0f, 50.0f);
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  // Pitch stays within 1.5 rad, short of pi/2 (about 1.571). At pi/2 roll and yaw turn about the
  // same axis and can't be told apart when angles are taken back out of a rotation.
  std::uniform_real_distribution<float> tilt(-1.5f, 1.5f);
  for (int i = 0; i < 100; ++i) {
    const PointXYZIRPYT start = pgPose(position(rng), position(rng), position(rng), angle(rng), tilt(rng), angle(rng));
    PointXYZIRPYT pose = start;
    m.lidarPoseToImuPose(pose);
    m.imuPoseToLidarPose(pose);
    SCOPED_TRACE(i);
    EXPECT_NEAR(pose.x, start.x, 1e-5);
    EXPECT_NEAR(pose.y, start.y, 1e-5);
    EXPECT_NEAR(pose.z, start.z, 1e-5);
    // Compared as rotations because the angles pass through a matrix and back, and may return as
    // another triple for the same attitude.
    EXPECT_TRUE(pgRotation(pose).isApprox(pgRotation(start), 1e-5));
  }
}

TEST_F(PoseGnss, MarkOffsetTurnsWithTheMotorAndIsRemovedAgain) {
  params->extLPTrans = Eigen::Vector3d(0.3, -0.1, 0.05);
  MAPOptimization m;
  ql::qlslam_mapper::motor_DATA motor;
  motor.angle = 90.0;
  // Turned by -90 degrees about y: (0.3, -0.1, 0.05) -> (-0.05, -0.1, 0.3).
  PointXYZIRPYT pose = pgPose(1, 2, 3, 0, 0, 0);
  // The pose has no rotation, so the turned offset is simply added: (1, 2, 3) + (-0.05, -0.1, 0.3)
  // = (0.95, 1.9, 3.3).
  m.addMarkOffset(pose, motor);
  EXPECT_NEAR(pose.x, 0.95f, 1e-6);
  EXPECT_NEAR(pose.y, 1.9f, 1e-6);
  EXPECT_NEAR(pose.z, 3.3f, 1e-6);
  motor.angle = 37.5;
  // A tilted pose and an odd motor angle, so that the offset passes through both rotations and no
  // term drops out.
  const PointXYZIRPYT start = pgPose(12.5f, -3.25f, 1.5f, 0.2f, -0.3f, 2.0f);
  pose = start;
  m.addMarkOffset(pose, motor);
  // Shows that the offset really moved the pose. Without this check the round trip below would
  // also pass if both calls did nothing.
  EXPECT_GT(std::fabs(pose.x - start.x) + std::fabs(pose.y - start.y) + std::fabs(pose.z - start.z), 0.1f);
  m.removeMarkOffset(pose, motor);
  EXPECT_NEAR(pose.x, start.x, 1e-6);
  EXPECT_NEAR(pose.y, start.y, 1e-6);
  EXPECT_NEAR(pose.z, start.z, 1e-6);
  // Exact equality, because adding and removing the offset must leave the angles untouched and not
  // recompute them.
  EXPECT_EQ(pose.roll, start.roll);
  EXPECT_EQ(pose.yaw, start.yaw);
}

TEST_F(PoseGnss, InterpolationGivesTheEndsAndAgreesWithScipy) {
  const PointXYZIRPYT a = pgPose(1, 2, 3, 0.1f, -0.2f, 0.3f);
  const PointXYZIRPYT b = pgPose(5, -2, 4, -0.4f, 0.5f, 2.9f);
  // At both ends of the range the result has to reproduce the input pose, so the expected values
  // need no outside reference.
  for (const double t : {0.0, 1.0}) {
    const PointXYZIRPYT& end = t == 0.0 ? a : b;
    const PointXYZIRPYT r = MAPOptimization::interpolatePose(a, b, t);
    SCOPED_TRACE(t);
    EXPECT_FLOAT_EQ(r.x, end.x);
    EXPECT_FLOAT_EQ(r.y, end.y);
    EXPECT_FLOAT_EQ(r.z, end.z);
    EXPECT_TRUE(pgRotation(r).isApprox(pgRotation(end), 1e-6));
  }
  // Positions are interpolated linearly: x is (1 + 5) / 2 = 3 and z is (3 + 4) / 2 = 3.5. The
  // rotation at the midpoint is compared with scipy below.
  const PointXYZIRPYT half = MAPOptimization::interpolatePose(a, b, 0.5);
  EXPECT_FLOAT_EQ(half.x, 3.0f);
  EXPECT_FLOAT_EQ(half.z, 3.5f);

  std::ostringstream script;
  // Nine significant digits are enough to carry a float through text without loss, so scipy starts
  // from the same angles.
  script.precision(9);
  // Upper-case 'ZYX' means rotations about the moving axes, given as yaw, pitch, roll, which is
  // the product pgRotation builds. Lower-case letters would mean fixed axes and another rotation.
  // The Python code uses single quotes because the shell command wraps it in double quotes.
  script << "/usr/bin/python3 -c \"from scipy.spatial.transform import Rotation as R, Slerp; "
         << "r = R.from_euler('ZYX', [[" << a.yaw << "," << a.pitch << "," << a.roll << "],[" << b.yaw << "," << b.pitch
         << "," << b.roll << "]]); m = Slerp([0, 1], r)([0.5]).as_matrix()[0]; "
         << "print(' '.join('%.12f' % v for v in m.flatten()))\"";
  FILE* pipe = popen(script.str().c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  Eigen::Matrix3d expected;
  int read = 0;
  // numpy flattens row by row, so number i belongs in row i / 3 and column i % 3; for example i =
  // 5 fills (1, 2). A failed read adds 0 or -1, which leaves the total below 9.
  for (int i = 0; i < 9; ++i) read += std::fscanf(pipe, "%lf", &expected(i / 3, i % 3));
  // Closes the pipe before any other check can return, and reports a failed Python run by its exit
  // status. Both assertions have to hold before expected is used, since it has no initial value.
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(read, 9);
  EXPECT_TRUE(pgRotation(half).isApprox(expected, 1e-6)) << pgRotation(half) << "\n"
                                                         << expected;
}

// A scan state in which addGPSFactor adds its factor: two key positions
// 10 m apart, an IMU rotation, a fix at (3, 4, 1) with the preprocessing's
// variances, 10 s after the last factor.
class GpsFactor : public PoseGnss {
 protected:
  // The base SetUp runs first because it creates the instance that params points at. The limits
  // suit ready(): 10 m of key track is over 5 m, the variances are far below 10, and the cases
  // below break one limit at a time.
  void SetUp() override {
    PoseGnss::SetUp();
    params->gpsEnableFlag = true;
    params->useGpsElevation = true;
    params->gpsCovThreshold = 10.0f;
    params->AdjacentLaserPoseDis = 5.0f;
    params->AdjacentGpsPoseDis = 1.0f;
  }
  // Puts a freshly built object into the accepted state. The gate cases then spoil a single
  // condition, so a rejection can be traced to that condition.
  static void ready(MAPOptimization& m) {
    pcl::PointXYZI p;
    p.x = p.y = p.z = 0.0f;
    m.cloudKeyPositions->push_back(p);
    p.x = 10.0f;
    m.cloudKeyPositions->push_back(p);
    m.gnssInitialised = true;
    m.cloudInfo.gpsAvailable = true;
    m.cloudInfo.motorAvailable = true;
    m.cloudInfo.reservedValid = true;
    // One angle well above 1e-9 is enough for the rotation to count as present.
    m.cloudInfo.reservedValues[0] = 0.01;
    m.cloudInfo.gpsData.timestamp = 10.0;
    m.cloudInfo.gpsData.x = 3.0f;
    m.cloudInfo.gpsData.y = 4.0f;
    m.cloudInfo.gpsData.z = 1.0f;
    m.cloudInfo.gpsData.cov_x = m.cloudInfo.gpsData.cov_y = 0.0004f;
    m.cloudInfo.gpsData.cov_z = 0.0025f;
    // The height that replaces the fix's own z when useGpsElevation is off. It differs from the
    // fix's z of 1.0, so a test can tell which one was taken.
    m.currentPose[5] = 0.75f;
  }
};

// One table of gates: each stops at its step, with its log line last (or,
// for the quiet ones, the line of the step before), and changes nothing.
TEST_F(GpsFactor, EachGateStopsAtItsStepWithItsLine) {
  // One row per gate. The change is applied after ready() and receives the parameters as well,
  // since the first gate is a parameter and not part of the scan state.
  struct Case {
    const char* name;
    std::function<void(MAPOptimization&, ParamServer&)> change;
    const char* lastLine;  // null: nothing logged at all
  };
  const std::vector<Case> cases = {
      {"flag off", [](MAPOptimization&, ParamServer& p) { p.gpsEnableFlag = false; }, nullptr},
      {"no fix", [](MAPOptimization& m, ParamServer&) { m.cloudInfo.gpsAvailable = false; }, "cloudInfo.gpsAvailable:"},
      {"no motor angle", [](MAPOptimization& m, ParamServer&) { m.cloudInfo.motorAvailable = false; },
       "cloudInfo.motorAvailable:"},
      {"not initialised", [](MAPOptimization& m, ParamServer&) { m.gnssInitialised = false; }, "cloudInfo.gpsAvailable:"},
      {"short key track", [](MAPOptimization& m, ParamServer&) { m.cloudKeyPositions->back().x = 4.9f; },
       "pointDistance: "},
      {"no IMU rotation", [](MAPOptimization& m, ParamServer&) { m.cloudInfo.reservedValid = false; },
       "obtain_initial_rot_from_imu = false"},
      {"all angles below 1e-9",
       [](MAPOptimization& m, ParamServer&) {
         // Both values lie just under the 1e-9 limit in magnitude, and the first replaces the 0.01
         // that ready() had set.
         m.cloudInfo.reservedValues[0] = 9e-10;
         m.cloudInfo.reservedValues[1] = -9e-10;
       },
       "bad init rotation in Euler angle"},
      {"x variance above the threshold", [](MAPOptimization& m, ParamServer&) { m.cloudInfo.gpsData.cov_x = 10.5f; },
       "cloudInfo.gpsAvailable:"},
      {"y variance above the threshold", [](MAPOptimization& m, ParamServer&) { m.cloudInfo.gpsData.cov_y = 10.5f; },
       "cloudInfo.gpsAvailable:"},
      {"fix at the origin",
       [](MAPOptimization& m, ParamServer&) { m.cloudInfo.gpsData.x = m.cloudInfo.gpsData.y = 0.0f; }, "abs(gps): "},
      {"fixes 0.04 s apart",
       [](MAPOptimization& m, ParamServer&) {
         // The fix has time 10.0, so the gap is 0.04 s. The last point is put more than 100 m away
         // so that the distance gate can't be what stops this case.
         m.lastGnssTime = 9.96;
         m.lastGnssPoint = pcl::PointXYZ(100.0f, 100.0f, 0.0f);
       },
       "D_GPS: "},
      {"fixes closer than AdjacentGpsPoseDis",
       [](MAPOptimization& m, ParamServer&) {
         // The fix lands at (4, -3, 1) in the map frame.
         m.lastGnssPoint = pcl::PointXYZ(4.0f, -3.5f, 1.0f);
       },
       "D_GPS: "},
  };
  // The last row places the previous point at (4, -3.5, 1), which is 0.5 m from the fix at (4, -3,
  // 1) and so under the 1 m minimum.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so that neither key positions nor factors carry over from the row
    // before.
    MAPOptimization m;
    ready(m);
    c.change(m, *params);
    // Taken after the change, because one row sets lastGnssTime itself; a rejected fix has to
    // leave that value as it was.
    const double last_time = m.lastGnssTime;
    // Starts after construction and setup, so the captured lines are those written by the call
    // under test.
    qlslam_test::QlslamMessageCapture log;
    m.addGPSFactor();
    const auto lines = log.messages();
    if (c.lastLine == nullptr) {
      EXPECT_TRUE(lines.empty()) << log.text();
    } else {
      // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().text.find(c.lastLine), std::string::npos) << log.text();
    }
    // A rejected fix leaves no trace: no factor, no correction request, and no new reference time
    // that would shift the next fix's gates.
    EXPECT_EQ(m.newFactors.size(), 0u);
    EXPECT_FALSE(m.poseCorrectionPending);
    EXPECT_EQ(m.lastGnssTime, last_time);
    // The parameters are shared by the rows, and the first row switched the flag off. Left off, it
    // would stop the later rows at that gate.
    params->gpsEnableFlag = true;
  }
}

TEST_F(GpsFactor, VariancesAreCappedAndTheHeightCanComeFromTheLidar) {
  // The three v fields are the input variances; variances and z are what the factor should hold
  // afterwards.
  struct Case {
    const char* name;
    bool elevation;
    float vx, vy, vz;
    Eigen::Vector3d variances;
    double z;
  };
  const std::vector<Case> cases = {
      {"capped at 1.0", true, 4.0f, 0.25f, 0.0025f, {1.0, 0.25, 0.0025}, 1.0},
      {"preprocessing's variances", true, 0.0004f, 0.0004f, 0.0025f, {0.0004, 0.0004, 0.0025}, 1.0},
      {"height of the current pose", false, 0.0004f, 0.0004f, 9.0f, {0.0004, 0.0004, 0.01}, 0.75},
  };
  // In the first row 4.0 is cut to 1.0 while 0.25 and 0.0025 pass unchanged. In the last row the
  // fix's height is not used, so its variance 9.0 gives way to 0.01 and z comes from
  // currentPose[5], 0.75.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->useGpsElevation = c.elevation;
    MAPOptimization m;
    ready(m);
    m.cloudInfo.gpsData.cov_x = c.vx;
    m.cloudInfo.gpsData.cov_y = c.vy;
    m.cloudInfo.gpsData.cov_z = c.vz;
    qlslam_test::QlslamMessageCapture log;
    m.addGPSFactor();
    ASSERT_EQ(m.newFactors.size(), 1u);
    EXPECT_NE(log.messages().back().text.find("gps_----data"), std::string::npos);
    EXPECT_TRUE(m.poseCorrectionPending);
    // Two key positions already hold indices 0 and 1, so the factor is attached to the pose about
    // to be added, index 2.
    EXPECT_EQ(m.lastGpsFactor.key, 2u);
    EXPECT_TRUE(m.lastGpsFactor.variances.isApprox(c.variances, 1e-6)) << m.lastGpsFactor.variances.transpose();
    // With no lever arm the map frame is the GNSS frame turned by -90 degrees.
    EXPECT_NEAR(m.lastGpsFactor.measurement.x(), 4.0, 1e-6);
    // The fix (3, 4) turned by -90 degrees becomes (y, -x) = (4, -3).
    EXPECT_NEAR(m.lastGpsFactor.measurement.y(), -3.0, 1e-6);
    EXPECT_NEAR(m.lastGpsFactor.measurement.z(), c.z, 1e-6);
    // An accepted fix becomes the reference for the time and distance gates of the next one, with
    // its point stored in the map frame.
    EXPECT_EQ(m.lastGnssTime, 10.0);
    EXPECT_FLOAT_EQ(m.lastGnssPoint.x, 4.0f);
  }
}

// A synthetic device pose: the fix is where the antenna was (through the
// GNSS-to-LiDAR transform), and the antenna position turns back into the
// LiDAR pose's position.
TEST_F(GpsFactor, AntennaPositionGivesTheTrueBodyPosition) {
  // Both lever arms are nonzero on each axis, so a missing or swapped term shows up in the result.
  params->lbTranslation = Eigen::Vector3d(0.1, -0.25, 0.4);
  params->gpsAntennaXyz = Eigen::Vector3d(0.05, 0.3, -0.6);
  MAPOptimization m;
  ready(m);
  m.cloudInfo.motorAngle = 63.0;
  const double roll = 0.05, pitch = -0.08, yaw = 1.1;
  m.cloudInfo.reservedValues[0] = roll;
  m.cloudInfo.reservedValues[1] = pitch;
  m.cloudInfo.reservedValues[2] = yaw;
  const Eigen::Vector3d lidar(1.5, -2.25, 0.75);

  // The body pose of that LiDAR pose, and the antenna on the turning head.
  const Eigen::Matrix3d world = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  // Swaps x and y and flips z. Its determinant is +1, so it is a proper rotation, and applying it
  // twice gives the identity.
  Eigen::Matrix3d swap;  // (x, y, z) -> (y, x, -z)
  swap << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  // The angles are rounded to float before the matrix is built, as they would be when held in a
  // PointXYZIRPYT.
  const Eigen::Matrix3d r_lidar = pgRotation(static_cast<float>(roll), static_cast<float>(pitch), static_cast<float>(yaw));
  const Eigen::Matrix3d r_body = world * r_lidar * swap;
  // The same relation as in the LiDAR-to-IMU test: add the turned lever arm, then turn the sum by
  // 90 degrees about z.
  const Eigen::Vector3d body = world * (lidar + r_lidar * params->lbTranslation);
  // The head turns by the negative motor angle about y, the same sense as in the mark offset test.
  const Eigen::Matrix3d motor = Eigen::AngleAxisd(-63.0 * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const Eigen::Vector3d antenna = body + r_body * motor * params->gpsAntennaXyz;
  Eigen::Isometry3d gnss_to_lidar = Eigen::Isometry3d::Identity();
  // A turn about a slanted axis plus a shift, so that using the transform backwards or leaving it
  // out can't give the right answer by symmetry.
  gnss_to_lidar.linear() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, 0.1, 1.0).normalized()).toRotationMatrix();
  gnss_to_lidar.translation() = Eigen::Vector3d(0.5, -0.2, 0.1);
  m.gnssToLidar = gnss_to_lidar.matrix();
  // Going backwards through the transform yields the fix that the forward transform maps onto the
  // antenna.
  const Eigen::Vector3d fix = gnss_to_lidar.inverse() * antenna;
  m.cloudInfo.gpsData.x = static_cast<float>(fix.x());
  m.cloudInfo.gpsData.y = static_cast<float>(fix.y());
  m.cloudInfo.gpsData.z = static_cast<float>(fix.z());

  double x = 0, y = 0, z = 0;
  m.getGpsAntennaPosition(x, y, z);
  // Undoing the antenna arm gives the body, and undoing the body arm gives the LiDAR position the
  // test started from.
  EXPECT_NEAR(x, lidar.x(), 1e-6);
  EXPECT_NEAR(y, lidar.y(), 1e-6);
  EXPECT_NEAR(z, lidar.z(), 1e-6);

  // The outputs still hold the position from the call above, so reading zero proves that they were
  // written and not merely left alone.
  m.gnssInitialised = false;
  m.getGpsAntennaPosition(x, y, z);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(z, 0.0);
}

TEST_F(PoseGnss, CorrectPosesWithoutAPendingCorrectionChangesNothing) {
  MAPOptimization m;
  pcl::PointXYZI p;
  p.x = 1.0f;
  p.y = p.z = 0.0f;
  m.cloudKeyPositions->push_back(p);
  m.cloudKeyPoses6D->push_back(pgPose(1, 0, 0, 0, 0, 0.5f));
  // Cleared by hand so that the check after the call can show that correctPoses did not raise it.
  m.mapRefreshPending = false;
  m.correctPoses();
  EXPECT_EQ(m.correctionCount, 0);
  EXPECT_FALSE(m.mapRefreshPending);
  EXPECT_FALSE(m.resetInitialGuess);
  // Exact comparison is possible because untouched poses keep their bits.
  EXPECT_EQ(m.cloudKeyPositions->points[0].x, 1.0f);
  EXPECT_EQ(m.cloudKeyPoses6D->points[0].yaw, 0.5f);
}

}  // namespace posegnss_test
