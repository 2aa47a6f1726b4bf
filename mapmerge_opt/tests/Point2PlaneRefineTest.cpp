// Point-to-plane refinement of the merge: the pair gate at its bounds, the
// recovery of a known pose from the identity and from a nearby initial pose,
// opposite normals, and the results without any accepted pair.
#include "registration/point2plane_icp.h"

#include "LoopTestSupport.h"
#include "PoseTestSupport.h"
#include "ql_test/Open3dOracle.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <limits>

namespace {

using CloudI = pcl::PointCloud<pcl::PointXYZI>;

// Three non-parallel planes (a floor, a wall and a ramp) on 10 cm grids,
// apart from one another so that each point's neighbours lie on its plane.
CloudI planesScene() {
  // Each patch is 25 by 20 points, so it spans 2.4 m along u and 1.9 m along v, and the scene
  // holds 1500 points.
  CloudI cloud;
  const auto add = [&cloud](const Eigen::Vector3f& origin, const Eigen::Vector3f& u, const Eigen::Vector3f& v) {
    for (int i = 0; i < 25; ++i) {
      for (int j = 0; j < 20; ++j) {
        const Eigen::Vector3f p = origin + 0.1f * static_cast<float>(i) * u + 0.1f * static_cast<float>(j) * v;
        pcl::PointXYZI q;
        q.x = p.x(), q.y = p.y(), q.z = p.z(), q.intensity = 0.0f;
        cloud.push_back(q);
      }
    }
  };
  // The plane normals are z for the floor, x for the wall and (0, -0.8, 0.6) for the ramp. They
  // are linearly independent, so distances to the planes fix the translation in all three
  // directions; with two of the planes the source could slide along their common line.
  add(Eigen::Vector3f(1.0f, 1.0f, -1.0f), Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY());
  add(Eigen::Vector3f(-2.0f, 1.0f, 0.0f), Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitZ());
  // The ramp's second direction has unit length (0.36 + 0.64 = 1), which keeps its grid at 10 cm
  // like the other two.
  add(Eigen::Vector3f(1.0f, -3.0f, 0.0f), Eigen::Vector3f(1.0f, 0.0f, 0.0f),
      Eigen::Vector3f(0.0f, 0.6f, 0.8f));
  return cloud;
}

// The product is taken in double and only the result is rounded to float, so the input pose adds
// no single-precision error of its own. Intensity is carried over unchanged.
CloudI movedCloudI(const CloudI& cloud, const Eigen::Matrix4d& pose) {
  CloudI out = cloud;
  for (auto& p : out.points) {
    const Eigen::Vector4d q = pose * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
    p.x = static_cast<float>(q.x()), p.y = static_cast<float>(q.y()), p.z = static_cast<float>(q.z());
  }
  return out;
}

// Roll about x is applied first, then yaw about z, then the translation. Angles are in degrees
// here.
Eigen::Matrix4d poseFromDeg(double yaw_deg, double roll_deg, const Eigen::Vector3d& t) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  a.linear() = (Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()) *
                Eigen::AngleAxisd(roll_deg * M_PI / 180.0, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  a.translation() = t;
  return a.matrix();
}

using pose_test::maxDiff;

// The cases sit on each bound and just inside it. The tilted source normals are deliberately not
// of unit length: (0, 0.2, 1) minus up is (0, 0.2, 0), whose norm is exactly the limit, and (0,
// 0.2, -1) plus up gives the same for the opposite sign. The NaN case matters because a comparison
// with NaN is false, so a gate that only rejected differences that are too large would let it
// through.
TEST(Point2PlaneRefine, PairGateIsStrictAndSignFree) {
  const Eigen::Vector3d up(0, 0, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Eigen::Vector3d source_normal;
    double plane_distance;
    float squared_distance;
    bool accepted;
  };
  const Case cases[] = {
      {"same normal", up, 0.5, 1.0f, true},
      {"opposite normal", -up, 0.5, 1.0f, true},
      {"normal difference 0.2", Eigen::Vector3d(0, 0.2, 1), 0.5, 1.0f, false},
      {"normal difference below 0.2", Eigen::Vector3d(0, 0.19, 1), 0.5, 1.0f, true},
      {"opposite, difference 0.2", Eigen::Vector3d(0, 0.2, -1), 0.5, 1.0f, false},
      {"plane distance 1.0", up, 1.0, 1.0f, false},
      {"plane distance below 1.0", up, 0.999, 1.0f, true},
      {"squared distance 3.0", up, 0.5, 3.0f, false},
      {"squared distance below 3.0", up, 0.5, 2.999f, true},
      {"normal not estimated", Eigen::Vector3d(nan, nan, nan), 0.5, 1.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kRefinePairGate.accepts(c.source_normal, up, c.plane_distance, c.squared_distance), c.accepted)
        << c.name;
  }
}

TEST(Point2PlaneRefine, RecoversThePoseFromIdentityAndFromANearbyInitialPose) {
  const CloudI target = planesScene();
  struct Case {
    const char* name;
    Eigen::Matrix4d truth;
    Eigen::Matrix4d initial;
  };
  // A 40 degree turn and a shift of about 2.3 m, which the second case covers with its initial
  // pose and leaves only a small remainder to solve.
  const Eigen::Matrix4d far = poseFromDeg(40.0, 5.0, Eigen::Vector3d(2.0, -1.0, 0.5));
  const Case cases[] = {
      {"identity start", poseFromDeg(1.5, 0.5, Eigen::Vector3d(0.04, -0.03, 0.05)), Eigen::Matrix4d::Identity()},
      // The source is first moved by the initial pose; what is solved is the
      // correction on top of it.
      {"nearby start", far, poseFromDeg(1.0, -0.5, Eigen::Vector3d(0.03, 0.02, -0.04)) * far},
  };
  for (const Case& c : cases) {
    // The source is the target carried by truth^-1, so truth is the pose that brings it back. Each
    // source point has an exact partner in the target apart from float rounding, which is why a
    // tolerance of 1e-4 can be asked for. In the nearby start, initial * source equals the small
    // offset times the target, and the solved correction has to undo that offset from the left.
    const CloudI source = movedCloudI(target, c.truth.inverse());
    const Eigen::Matrix4d result = point2plane_icp_refine(source, target, c.initial);
    EXPECT_LT(maxDiff(result, c.truth), 1e-4) << c.name << "\n"
                                              << result;
  }
}

TEST(Point2PlaneRefine, RoomOffsetByTwentyCentimetresAndTwoDegreesAgreesWithOpen3d) {
  // Target and source sample the room on different grids (10 and 12 cm), so
  // no point has an exact partner.
  const CloudI target = loop_test::roomCloud(0.1f);
  Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
  truth.block<3, 3>(0, 0) =
      Eigen::AngleAxisd(2.0 * M_PI / 180.0, Eigen::Vector3d(0.3, -0.2, 1.0).normalized()).toRotationMatrix();
  // The direction is normalised before scaling, so the shift is 0.2 m long whatever the three
  // components are.
  truth.block<3, 1>(0, 3) = Eigen::Vector3d(0.12, -0.1, 0.12).normalized() * 0.2;
  const CloudI source = movedCloudI(loop_test::roomCloud(0.12f), truth.inverse());

  const Eigen::Matrix4d ours = point2plane_icp_refine(source, target, Eigen::Matrix4d::Identity());

  // Both clouds must be in the oracle folder before the script runs, and its exit code is checked
  // before the matrix is read, so a failed Python run shows its own log instead of a bad
  // comparison.
  ql_test::PythonOracle oracle;
  ql_test::writeXyz(oracle, "source.txt", source);
  ql_test::writeXyz(oracle, "target.txt", target);
  ASSERT_EQ(oracle.run(ql_test::kOpen3dPointToPlaneIcp), 0) << oracle.log();
  Eigen::Matrix4d open3d;
  ASSERT_TRUE(ql_test::readMatrix4d(oracle, "open3d.txt", open3d));

  // The angle of a^T * b is the single rotation that separates the two poses, independent of axis.
  const auto rotationDeg = [](const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    return Eigen::AngleAxisd(a.block<3, 3>(0, 0).transpose() * b.block<3, 3>(0, 0)).angle() * 180.0 / M_PI;
  };
  const auto shift = [](const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
    return (a.block<3, 1>(0, 3) - b.block<3, 1>(0, 3)).norm();
  };
  // Comparing all three pairs shows which side is off when one check fails: both against the
  // truth, then against each other.
  const struct {
    const char* what;
    Eigen::Matrix4d a, b;
  } pairs[] = {{"ours vs truth", ours, truth}, {"Open3D vs truth", open3d, truth}, {"ours vs Open3D", ours, open3d}};
  for (const auto& p : pairs) {
    EXPECT_LT(shift(p.a, p.b), 0.01) << p.what << "\n"
                                     << p.a;
    EXPECT_LT(rotationDeg(p.a, p.b), 0.05) << p.what << "\n"
                                           << p.a;
  }
}

TEST(Point2PlaneRefine, PlaneDistanceDecidesWhetherAFloorPulls) {
  // One floor patch and a copy above it: normals of the copy turn towards
  // the sensor origin below it, opposite to the floor's, and still pair.
  CloudI floor;
  for (int i = 0; i < 30; ++i) {
    for (int j = 0; j < 30; ++j) {
      pcl::PointXYZI p;
      p.x = 0.1f * static_cast<float>(i), p.y = 0.1f * static_cast<float>(j), p.z = -0.5f;
      floor.push_back(p);
    }
  }
  struct Case {
    double lift;
    bool pulled;
  };
  // The floor lies at z = -0.5, so a lift of 0.75 puts the copy at 0.25 and a lift of 1.5 at 1.0,
  // both above the sensor origin. The squared distances to the point straight below are 0.5625 and
  // 2.25, both under the 3.0 limit, so in the second case it is the plane distance limit of 1.0
  // that refuses the pairs.
  for (const Case& c : {Case{0.75, true}, Case{1.5, false}}) {
    const Eigen::Matrix4d up = poseFromDeg(0, 0, Eigen::Vector3d(0, 0, c.lift));
    const Eigen::Matrix4d result = point2plane_icp_refine(movedCloudI(floor, up), floor, Eigen::Matrix4d::Identity());
    if (c.pulled) {
      // Only z is checked, because a single flat floor says nothing about x, y or yaw.
      EXPECT_NEAR(result(2, 3), -c.lift, 1e-6);
    } else {
      EXPECT_EQ(result, Eigen::Matrix4d::Identity());
    }
  }
}

// The comparisons are exact: without pairs the initial pose must come back unchanged, not
// multiplied by some correction. The far cloud stays about 50 m away even after the initial pose
// is applied, well beyond the 1.73 m pairing radius, and an empty cloud on either side has to end
// the same way.
TEST(Point2PlaneRefine, WithoutAcceptedPairsTheInitialPoseIsReturned) {
  const CloudI scene = planesScene();
  const Eigen::Matrix4d initial = poseFromDeg(30.0, 0.0, Eigen::Vector3d(1.0, 2.0, 3.0));
  const CloudI far_away = movedCloudI(scene, poseFromDeg(0, 0, Eigen::Vector3d(50.0, 0.0, 0.0)));
  EXPECT_EQ(point2plane_icp_refine(far_away, scene, initial), initial);
  EXPECT_EQ(point2plane_icp_refine(CloudI(), scene, initial), initial);
  EXPECT_EQ(point2plane_icp_refine(scene, CloudI(), initial), initial);
}

}  // namespace
