/*
 * Checks how motor angles recorded at device times become rotations at pose times, how Euler
 * angles and quaternions convert into each other, and how the motor version is read from a status
 * document. The interpolation tests build small tables of rows and poses by hand and compare the
 * result with a turn about y. The conversions are compared with scipy through the numeric oracle.
 * The interpolation changes its pose and frame lists in place, so each case builds fresh ones.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "MotorRotation.h"
#include "NumericOracle.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

using namespace cloudtint;

namespace {

constexpr double kDegree = M_PI / 180;

Loop_markinfo_qldata_pack motorRows(const std::vector<std::pair<double, double>>& rows) {
  Loop_markinfo_qldata_pack pack;
  for (const auto& [time, angle] : rows)
    pack.dq_loop_markinfo_data.push_back({time, angle});
  return pack;
}

// Trajectory with the first pose at `firstPose` and match entries at `times`.
TrajectoryList trajectoryFrom(double firstPose) { return {{1000.0}, {firstPose, 0, 0, 0, 1, 0, 0, 0}}; }

// Puts the time into two fields, so each pose is distinct and a test can rebuild the pose it
// expects from the time alone.
FramePoseList posesAt(const std::vector<double>& times) {
  FramePoseList poses;
  for (double t : times)
    poses.push_back({t, t, 0, 0, 1, 0, 0, 0});
  return poses;
}

// Angle (degrees) of a rotation about y, failing when the axis is another.
::testing::AssertionResult isAboutY(const Quaternion4& q, double degrees) {
  // Quaternion4 keeps w last, while Eigen's constructor takes it first, hence index 3 in front.
  const Eigen::Quaterniond got(q[3], q[0], q[1], q[2]);
  const Eigen::Quaterniond want(Eigen::AngleAxisd(degrees * kDegree, Eigen::Vector3d::UnitY()));
  // q and -q are the same rotation, so the sign of the dot product is dropped. The gap is one
  // minus the cosine of half the angle between the two turns; 1e-12 allows about 3e-6 radians.
  const double gap = 1.0 - std::abs(got.dot(want));
  if (std::abs(got.norm() - 1.0) < 1e-12 && gap < 1e-12)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3]
                                       << ") is no turn about y by " << degrees << " degrees";
}

}  // namespace

// Time 101 lies halfway between (100, 10) and (102, 20), giving 15 degrees. With base 1000000 the
// row at 1000100 moves to 100, so pose 100.5 is a quarter of the way and gets 12.5. From 350 to 10
// the path is the 20 degree arc through 0, not the long way through 180.
TEST(MotorRotation, InterpolatesTheMotorAngleAtEachPose) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> rows;  // device time, degrees
    std::int32_t base;
    std::vector<double> poseTimes;
    std::vector<double> degrees;  // per kept pose
    FrameNumberList keptFrames;   // frames are 10, 11, ... in pose order
  };
  const Case cases[] = {
      {"between two rows", {{100, 10}, {102, 20}}, 0, {101}, {15}, {10}},
      {"base second taken off", {{1000100, 10}, {1000102, 20}}, 1000000, {100.5}, {12.5}, {10}},
      {"shorter arc across 360", {{100, 350}, {102, 10}}, 0, {101}, {0}, {10}},
      {"exactly at a row", {{100, 10}, {102, 20}, {104, 70}}, 0, {102, 100}, {20, 10}, {10, 11}},
      // Entries before the first row or after the last have no angle and
      // leave both lists, so the rotations stay in step with the poses.
      {"before the first and after the last row",
       {{100, 10}, {102, 20}},
       0,
       {99, 100.5, 101.5, 102.5},
       {12.5, 17.5},
       {11, 12}},
      {"no row at all", {}, 0, {99, 101}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePoseList poses = posesAt(c.poseTimes);
    FrameNumberList frames;
    for (std::size_t k = 0; k < poses.size(); ++k)
      frames.push_back(static_cast<std::int32_t>(10 + k));
    const PoseIndexList poseIndices(poses.size(), 1);  // the match's third list, not passed
    Quaternion4 first{0, 0, 0, 1};
    const std::vector<Quaternion4> rotations =
        interpolateMotorRotations(trajectoryFrom(101), poses, motorRows(c.rows), c.base, frames, first);
    ASSERT_EQ(rotations.size(), c.degrees.size());
    for (std::size_t k = 0; k < rotations.size(); ++k)
      EXPECT_TRUE(isAboutY(rotations[k], c.degrees[k])) << k;
    EXPECT_EQ(frames, c.keptFrames);
    ASSERT_EQ(poses.size(), frames.size());
    // A frame number less 10 is the pose's original position, so this proves that poses and frames
    // lost the same entries and that the kept poses are unaltered. For poses 99, 100.5, 101.5 and
    // 102.5, frames 11 and 12 remain and point to the middle two.
    for (std::size_t k = 0; k < poses.size(); ++k)
      EXPECT_EQ(poses[k], posesAt({c.poseTimes[frames[k] - 10]})[0]);
    // This list keeps its original length when poses are dropped, so its indices no longer line up
    // with the shortened lists.
    EXPECT_EQ(poseIndices.size(), c.poseTimes.size());
  }
}

// The first pose follows a different rule from the pose list: a time before the first row takes
// that row's angle, 10 degrees here, instead of being dropped. After the last row, or with no
// rows, the output argument is not written.
TEST(MotorRotation, FirstPoseRotationComesFromTheTrajectorysFirstPose) {
  struct Case {
    const char* name;
    double firstPose;
    std::vector<std::pair<double, double>> rows;
    bool written;
    double degrees;
  };
  const Case cases[] = {
      {"between two rows", 101, {{100, 10}, {102, 20}}, true, 15},
      {"before the first row: its angle", 99, {{100, 10}, {102, 20}}, true, 10},
      {"after the last row: left as given", 103, {{100, 10}, {102, 20}}, false, 0},
      {"no row: left as given", 101, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePoseList poses;
    FrameNumberList frames;
    // A unit quaternion that is no turn about y, so an untouched output cannot be mistaken for a
    // computed one.
    const Quaternion4 given{0.5, 0.5, 0.5, 0.5};
    Quaternion4 first = given;
    EXPECT_TRUE(interpolateMotorRotations(trajectoryFrom(c.firstPose), poses, motorRows(c.rows), 0, frames, first)
                    .empty());
    if (c.written)
      EXPECT_TRUE(isAboutY(first, c.degrees));
    else
      EXPECT_EQ(first, given);
  }
  FramePoseList poses = posesAt({101});
  FrameNumberList frames;
  Quaternion4 first{0, 0, 0, 1};
  // One pose with no frame number to match makes the call throw, and the pose list still has its
  // entry afterwards.
  EXPECT_THROW(interpolateMotorRotations(trajectoryFrom(101), poses, motorRows({{100, 1}}), 0, frames, first),
               std::invalid_argument);
  EXPECT_EQ(poses.size(), 1u);
}

TEST(MotorRotation, EulerConversionsAgreeWithScipy) {
  std::mt19937 rng(125);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  // Pitch stays 0.01 radians away from a right angle, because there the other two angles are no
  // longer unique. Those cases are appended after `regular` and judged by other rules.
  std::uniform_real_distribution<double> pitch(-M_PI / 2 + 0.01, M_PI / 2 - 0.01);
  std::vector<EulerAngles> angles;
  for (int n = 0; n < 30; ++n)
    angles.push_back({angle(rng), pitch(rng), angle(rng)});
  angles.push_back({0, 0, 0});
  const std::size_t regular = angles.size();
  // Gimbal lock: scipy moves the free angle elsewhere; only the rotation is
  // compared there.
  for (double p : {M_PI / 2, -M_PI / 2})
    for (int n = 0; n < 3; ++n)
      angles.push_back({angle(rng), p, angle(rng)});

  std::vector<double> inputs;
  for (const EulerAngles& a : angles)
    inputs.insert(inputs.end(), {a[0], a[1], a[2]});
  // Each triple yields seven numbers: the quaternion as x, y, z, w, then the angles turned back
  // into x, y, z order. Case n therefore starts at 7n, and its angles at 7n + 4.
  const std::vector<double> expected = cloudtint_test::runNumericOracle(R"PY(
from scipy.spatial.transform import Rotation
out = []
for rx, ry, rz in args.reshape(-1, 3):
    r = Rotation.from_euler("ZYX", [rz, ry, rx])
    out.extend(r.as_quat())
    out.extend(r.as_euler("ZYX")[::-1])
print(" ".join(repr(float(v)) for v in out))
)PY",
                                                                        inputs);
  ASSERT_EQ(expected.size(), 7 * angles.size());
  for (std::size_t n = 0; n < angles.size(); ++n) {
    SCOPED_TRACE(n);
    const Quaternion4 q = eulerToQuaternion(angles[n]);
    const Eigen::Vector4d got(q.data());
    const Eigen::Vector4d want(&expected[7 * n]);
    EXPECT_LT(std::min((got - want).norm(), (got + want).norm()), 1e-9);
    // Scaling the quaternion changes nothing: it is normalised first.
    const EulerAngles back = quaternionToEuler({3 * q[0], 3 * q[1], 3 * q[2], 3 * q[3]});
    if (n < regular) {
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], expected[7 * n + 4 + i], 1e-9) << i;
    } else {
      // In gimbal lock the free turn goes entirely into the first angle and the third is exactly
      // zero. Pitch gets a looser bound, since near a right angle a rounding error of 1e-16 in the
      // sine already shifts the angle by about 1e-8.
      EXPECT_EQ(back[2], 0.0);
      EXPECT_NEAR(back[1], angles[n][1], 1e-6);
      const Eigen::Vector4d rebuilt(eulerToQuaternion(back).data());
      EXPECT_LT(std::min((rebuilt - want).norm(), (rebuilt + want).norm()), 1e-9);
    }
  }
}

// A missing key and a value that is not an integer raise different exceptions, so a caller can
// tell them apart. 2.5 is rejected, not cut down to 2.
TEST(MotorRotation, MotorVersionReadsTheStatusDocument) {
  Slam_status_yaml_qldata_pack status;
  status.node = YAML::Load("motor_version: 3\npost_proc: {already_convert_to_big_coord: false}\n");
  EXPECT_EQ(getMotorVersion(status), 3);

  status.node = YAML::Load("camera_node: {XS: 0}\n");
  EXPECT_THROW(getMotorVersion(status), YAML::InvalidNode);
  EXPECT_EQ(YAML::Dump(status.node), "camera_node: {XS: 0}");  // the lookup added no key

  for (const char* text : {"motor_version: abc\n", "motor_version: 2.5\n", "motor_version: [1]\n"}) {
    SCOPED_TRACE(text);
    status.node = YAML::Load(text);
    EXPECT_THROW(getMotorVersion(status), YAML::BadConversion);
  }
}
