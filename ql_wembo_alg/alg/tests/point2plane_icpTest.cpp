// Point-to-plane registration: the optimiser and the align and verify
// routines of loop closure, against hand-built scenes and Open3D.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "PoseTestSupport.h"
#include "ql_test/Open3dOracle.h"
#include "backend/CeresAutoDiffPoint2PlaneICP.h"
#include "backend/point2plane_icp.h"

namespace {

using pose_test::make_pose;
using pose_test::rotation_error;
using pose_test::translation_error;

using CloudI = pcl::PointCloud<pcl::PointXYZI>;
using CloudN = pcl::PointCloud<pcl::PointXYZINormal>;

constexpr double kDeg = M_PI / 180.0;

// A floor and two walls, 2 m square each on a 5 cm grid, kept apart so that
// every point's 10 neighbours lie on its own plane.
CloudI three_plane_scene() {
  CloudI cloud;
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j <= 40; ++j) {
      const float u = 0.5f + 0.05f * i, v = 0.5f + 0.05f * j;
      pcl::PointXYZI p;
      p.intensity = 1.0f;
      p.x = u, p.y = v, p.z = 0.0f;  // floor
      cloud.push_back(p);
      p.x = 0.0f, p.y = u, p.z = v;  // wall x = 0
      cloud.push_back(p);
      p.x = u, p.y = 0.0f, p.z = v;  // wall y = 0
      cloud.push_back(p);
    }
  }
  return cloud;
}

CloudI transformed(const CloudI& cloud, const Eigen::Affine3d& pose) {
  CloudI out = cloud;
  for (auto& p : out.points) {
    const Eigen::Vector3d q = pose * Eigen::Vector3d(p.x, p.y, p.z);
    p.x = static_cast<float>(q.x()), p.y = static_cast<float>(q.y()), p.z = static_cast<float>(q.z());
  }
  return out;
}

// Patch of the plane z = height over [x0, x1] x [-0.5, 0.5] with normal +z.
CloudN plane_patch(float x0, float x1, float height) {
  CloudN cloud;
  for (float x = x0; x <= x1 + 1e-4f; x += 0.05f) {
    for (float y = -0.5f; y <= 0.5f + 1e-4f; y += 0.05f) {
      pcl::PointXYZINormal p;
      p.x = x, p.y = y, p.z = height;
      p.normal_x = 0.0f, p.normal_y = 0.0f, p.normal_z = 1.0f;
      cloud.push_back(p);
    }
  }
  return cloud;
}

CloudI without_normals(const CloudN& cloud) {
  CloudI out;
  for (const auto& p : cloud.points) {
    pcl::PointXYZI q;
    q.x = p.x, q.y = p.y, q.z = p.z, q.intensity = 0.0f;
    out.push_back(q);
  }
  return out;
}

TEST(Point2PlaneICP, OptimiserPullsPointsOntoTheirPlanes) {
  // Points on the three coordinate planes, the true pose a shift and a turn.
  const Eigen::Affine3d truth = make_pose(3 * kDeg, Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(0.05, -0.1, 0.07));
  CeresAutoDiffPoint2PlaneICP icp;
  icp.setInitialPose(Eigen::Affine3d::Identity());
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < 20; ++k) {
      Eigen::Vector3d target = Eigen::Vector3d(0.5 + 0.1 * k, 1.0 + 0.07 * k, 0.3 + 0.11 * (k % 7));
      target[axis] = 0.0;
      const Eigen::Vector3d normal = Eigen::Vector3d::Unit(axis);
      icp.addPoint2PlaneResidual(target, normal, truth.inverse() * target);
    }
  }
  icp.optimize();
  EXPECT_LT(translation_error(icp.getPose(), truth), 1e-6);
  EXPECT_LT(rotation_error(icp.getPose(), truth), 1e-6);
}

TEST(Point2PlaneICP, IdenticalCloudsGiveIdentity) {
  const CloudI scene = three_plane_scene();
  const Eigen::Affine3d aligned = point2plane_icp_align(scene, scene, Eigen::Affine3d::Identity());
  EXPECT_LT((aligned.matrix() - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-9);

  CloudN::Ptr with(new CloudN(plane_patch(-1.0f, 1.0f, 0.0f)));
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  EXPECT_TRUE(point2plane_icp_verify(0.1, 0.3, with, with, t, r));
  EXPECT_LT(t.norm(), 1e-9);
  EXPECT_LT((r - Eigen::Matrix3d::Identity()).norm(), 1e-9);
}

TEST(Point2PlaneICP, EmptyOrUnmatchedCloudsKeepTheGivenTransform) {
  const Eigen::Vector3d t0(0.3, -0.2, 0.1);
  const Eigen::Matrix3d r0 = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  CloudN::Ptr empty(new CloudN);
  CloudN::Ptr patch(new CloudN(plane_patch(-1.0f, 1.0f, 0.0f)));
  CloudN::Ptr far(new CloudN(plane_patch(-1.0f, 1.0f, 10.0f)));
  struct Case {
    const char* name;
    CloudN::Ptr source, target;
  };
  for (const auto& c : {Case{"empty source", empty, patch}, Case{"empty target", patch, empty},
                        Case{"no correspondence", far, patch}, Case{"null", nullptr, patch}}) {
    Eigen::Vector3d t = t0;
    Eigen::Matrix3d r = r0;
    EXPECT_TRUE(point2plane_icp_verify(0.1, 0.3, c.source, c.target, t, r)) << c.name;
    EXPECT_EQ(t, t0) << c.name;
    EXPECT_EQ(r, r0) << c.name;
  }
  const CloudI scene = three_plane_scene();
  const Eigen::Affine3d initial = make_pose(0.1, Eigen::Vector3d::UnitZ(), Eigen::Vector3d(1, 0, 0));
  EXPECT_TRUE(point2plane_icp_align(CloudI(), scene, initial).isApprox(initial, 0.0));
}

// Source points 1.8 from their nearest target point (0.05 off its plane):
// align's squared-distance test (3.24 is not below 3) refuses them, verify's
// distance test (1.8 is below 3) keeps them and pulls the source onto the plane.
TEST(Point2PlaneICP, FarApartPairIsRefusedByAlignAndAcceptedByVerify) {
  const CloudN target = plane_patch(-1.0f, 0.0f, 0.0f);
  const CloudN source = plane_patch(1.8f, 2.7f, 0.05f);
  const Eigen::Affine3d aligned = point2plane_icp_align(without_normals(source), without_normals(target),
                                                        Eigen::Affine3d::Identity());
  EXPECT_TRUE(aligned.isApprox(Eigen::Affine3d::Identity(), 0.0));

  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  EXPECT_TRUE(point2plane_icp_verify(0.1, 0.3, CloudN::Ptr(new CloudN(source)), CloudN::Ptr(new CloudN(target)), t, r));
  EXPECT_NEAR(t.z(), -0.05, 1e-4);
}

TEST(Point2PlaneICP, VerifyAcceptsOppositeNormals) {
  CloudN::Ptr target(new CloudN(plane_patch(-1.0f, 1.0f, 0.0f)));
  CloudN::Ptr source(new CloudN(plane_patch(-1.0f, 1.0f, 0.1f)));
  for (auto& p : source->points) p.normal_z = -1.0f;
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  EXPECT_TRUE(point2plane_icp_verify(0.1, 0.3, source, target, t, r));
  EXPECT_NEAR(t.z(), -0.1, 1e-4);
}

// The scene moved by 0.1 m and 2 degrees is recovered by align, in agreement
// with Open3D's point-to-plane ICP on the same clouds; a non-identity initial
// pose still yields the transform that carries the unmoved source onto the
// target.
TEST(Point2PlaneICP, AlignRecoversShiftedSceneLikeOpen3d) {
  const CloudI source = three_plane_scene();
  const Eigen::Affine3d truth =
      make_pose(2 * kDeg, Eigen::Vector3d(0.3, -0.5, 1.0), Eigen::Vector3d(0.06, -0.05, 0.06).normalized() * 0.1);
  const CloudI target = transformed(source, truth);

  const Eigen::Affine3d aligned = point2plane_icp_align(source, target, Eigen::Affine3d::Identity());
  EXPECT_LT(translation_error(aligned, truth), 1e-3);
  EXPECT_LT(rotation_error(aligned, truth) / kDeg, 0.01);

  const Eigen::Affine3d initial = make_pose(1 * kDeg, Eigen::Vector3d(0, 0, 1), Eigen::Vector3d(0.03, 0.02, 0));
  const Eigen::Affine3d from_initial = point2plane_icp_align(source, target, initial);
  EXPECT_LT(translation_error(from_initial, truth), 1e-3);
  EXPECT_LT(rotation_error(from_initial, truth) / kDeg, 0.01);

  pose_test::PythonOracle oracle;
  {
    std::ofstream s(oracle.path("source.txt")), t(oracle.path("target.txt"));
    s.precision(9);
    t.precision(9);
    for (const auto& p : source.points) s << p.x << ' ' << p.y << ' ' << p.z << '\n';
    for (const auto& p : target.points) t << p.x << ' ' << p.y << ' ' << p.z << '\n';
  }
  ASSERT_EQ(oracle.run(ql_test::kOpen3dPointToPlaneIcp), 0) << oracle.log();
  std::ifstream in(oracle.path("open3d.txt"));
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) ASSERT_TRUE(in >> m(r, c));
  const Eigen::Affine3d open3d(m);
  EXPECT_LT(translation_error(open3d, truth), 1e-3);
  EXPECT_LT(translation_error(aligned, open3d), 1e-3);
  EXPECT_LT(rotation_error(aligned, open3d) / kDeg, 0.01);
}

}  // namespace
