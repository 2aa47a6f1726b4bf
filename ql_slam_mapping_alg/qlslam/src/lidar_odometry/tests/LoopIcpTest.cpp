// The loop registration: the exits of its iteration on scripted
// correspondence steps (one table), the statistics of a step, the rigid step
// with a mirror image, the correspondence filters on small clouds, and a
// room moved by 0.5 m and 3 degrees, compared with the truth and with
// Open3D's point-to-plane ICP.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <pcl/common/transforms.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "mapping/LoopIcp.h"
#include "ql_test/Open3dOracle.h"

namespace loopicp_test {

using ql::qlslam_mapper::LoopIcp;
using ql::qlslam_mapper::LoopIcpParams;
using ql::qlslam_mapper::LoopMatches;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

pcl::PointXYZI liPoint(float x, float y, float z) {
  pcl::PointXYZI p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 0.0f;
  return p;
}

Cloud::Ptr liLine(int count) {
  Cloud::Ptr c(new Cloud);
  for (int i = 0; i < count; ++i) c->push_back(liPoint(0.1f * i, 0.05f * (i % 7), 0.02f * (i % 3)));
  return c;
}

// Settings under which none of the exits fires by itself.
LoopIcpParams liOpenSettings() {
  LoopIcpParams p;
  p.maxIterations = 30;
  p.convergenceResidual = 0.0f;
  p.maxNeighbourDistance = 4.0f;
  p.maxNormalAngle = 30.0f;
  p.neighbourCount = 10;
  p.maxPlaneDistance = 1.0f;
  p.transformationEpsilon = 0.0f;
  p.matchRatioThreshold = 1.5f;
  p.maxResidual = 0.5f;
  p.maxCentroidAngle = 60.0f;
  p.smallSceneSpread = 0.25f;
  p.minMatchesPerRejection = 2.0f;
  p.smallScene = false;
  return p;
}

// Each iteration matches the first `matches` source points to themselves
// (no motion) with the residuals the script gives for that iteration.
class ScriptedIcp : public LoopIcp {
 public:
  std::function<std::vector<float>(int iteration)> residuals;
  int matches = 100;
  int calls = 0;
  LoopMatches correspondenceStep(const pcl::PointCloud<pcl::PointNormal>& s) override {
    ++calls;
    LoopMatches m;
    const std::vector<float> e = residuals(calls);
    for (int k = 0; k < matches && k < static_cast<int>(s.size()); ++k) {
      const pcl::PointXYZI q = liPoint(s.points[k].x, s.points[k].y, s.points[k].z);
      m.source.push_back(q);
      m.target.push_back(q);
      m.residuals.push_back(e[static_cast<std::size_t>(k) % e.size()]);
    }
    m.summarise(settings);
    return m;
  }
};

TEST(LoopIcp, IterationExitsInTheirOrder) {
  const auto constant = [](float v) { return [v](int) { return std::vector<float>{v}; }; };
  struct Case {
    const char* name;
    int sourcePoints;
    int matches;
    std::function<std::vector<float>(int)> residuals;
    std::function<void(LoopIcpParams&)> change;
    float result;
    bool converged;
    int iterations;
  };
  const std::vector<Case> cases = {
      {"no iterations", 120, 100, constant(0.05f), [](LoopIcpParams& p) { p.maxIterations = 0; }, 1.0f, false, 0},
      {"99 matches fail", 99, 99, constant(0.05f), [](LoopIcpParams&) {}, 1.0f, false, 1},
      {"100 matches go on to the limit", 100, 100, constant(0.05f), [](LoopIcpParams&) {}, 0.05f, false, 30},
      {"too few matches for the points", 160, 100, constant(0.05f), [](LoopIcpParams&) {}, 1.0f, false, 1},
      // Residuals 0 and 0.6 in turn: mean 0.3, spread 0.3.
      {"spread 0.3 in a small scene fails", 100, 100, [](int) { return std::vector<float>{0.0f, 0.6f}; },
       [](LoopIcpParams& p) { p.smallScene = true; p.maxResidual = 1.0f; }, 1.0f, false, 1},
      {"spread 0.3 elsewhere goes on", 100, 100, [](int) { return std::vector<float>{0.0f, 0.6f}; },
       [](LoopIcpParams& p) { p.maxResidual = 1.0f; }, 0.3f, false, 30},
      // Residuals 0 and 1.7: mean 0.85, spread 0.85.
      {"spread above 0.8 fails", 100, 100, [](int) { return std::vector<float>{0.0f, 1.7f}; },
       [](LoopIcpParams& p) { p.maxResidual = 2.0f; }, 1.0f, false, 1},
      {"small residual converges after 20", 100, 100, constant(0.005f),
       [](LoopIcpParams& p) { p.convergenceResidual = 0.01f; }, 0.005f, true, 21},
      {"exact fit converges with 1.0", 100, 100, constant(0.0f),
       [](LoopIcpParams& p) { p.convergenceResidual = 0.01f; }, 1.0f, true, 21},
      {"high residual fails after 10", 100, 100, constant(0.6f), [](LoopIcpParams&) {}, 1.0f, false, 11},
      // 0.11, 0.12, ... 0.20 up to iteration 10, then 0.2 (changes below
      // the epsilon from iteration 11 on): quiet four times at 14.
      {"quiet residual converges at 14", 100, 100,
       [](int i) { return std::vector<float>{0.1f + 0.01f * std::min(i, 10)}; },
       [](LoopIcpParams& p) { p.transformationEpsilon = 0.001f; }, 0.2f, true, 14},
      // Quiet from the start: only iterations after 10 count.
      {"quiet before 11 does not count", 100, 100, constant(0.05f),
       [](LoopIcpParams& p) { p.transformationEpsilon = 0.001f; }, 0.05f, true, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedIcp icp;
    LoopIcpParams p = liOpenSettings();
    c.change(p);
    icp.setParams(p);
    icp.matches = c.matches;
    icp.residuals = c.residuals;
    icp.setInputSource(liLine(c.sourcePoints));
    icp.setInputTarget(liLine(200));
    Eigen::Matrix4f T = Eigen::Matrix4f::Constant(3.0f);
    const float result = icp.align(T);
    EXPECT_NEAR(result, c.result, 1e-6f);
    EXPECT_EQ(icp.get_icpConvergenceFlag(), c.converged);
    EXPECT_EQ(icp.iterationCount(), c.iterations);
    EXPECT_TRUE(T.isApprox(Eigen::Matrix4f::Identity()));
  }
}

TEST(LoopIcp, StepStatistics) {
  struct Case {
    const char* name;
    std::vector<float> residuals;
    long rejections;
    float minPerRejection;
    float mean;
    float spread;
  };
  std::vector<float> hundred(100, 0.04f);
  std::vector<float> ninetyNine(99, 0.04f);
  std::vector<float> wide(100);
  for (std::size_t k = 0; k < wide.size(); ++k) wide[k] = k % 2 ? 1.0f : 0.0f;  // mean 0.5, spread 0.5
  const std::vector<Case> cases = {
      {"99 matches", ninetyNine, 0, 2.0f, 0.0f, 1.0f},
      {"100 matches", hundred, 0, 2.0f, 0.04f, 0.0f},
      {"matches per rejection below the minimum", hundred, 49, 2.5f, 0.04f, 1.0f},
      {"matches per rejection at the minimum", hundred, 39, 2.5f, 0.04f, 0.0f},
      {"few matches per rejection, wide and high", wide, 60, 1.0f, 0.5f, 1.0f},
      {"wide and high with enough matches", wide, 40, 1.0f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopMatches m;
    m.residuals = c.residuals;
    m.rejections = c.rejections;
    LoopIcpParams p;
    p.minMatchesPerRejection = c.minPerRejection;
    m.summarise(p);
    EXPECT_NEAR(m.mean, c.mean, 1e-6f);
    EXPECT_NEAR(m.spread, c.spread, 1e-5f);
  }
}

TEST(LoopIcp, RigidStepIsAlwaysARotation) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  Cloud a;
  for (int i = 0; i < 50; ++i) a.push_back(liPoint(u(rng), u(rng), u(rng)));
  const Eigen::Affine3f motion = Eigen::Translation3f(0.4f, -0.2f, 0.1f) * Eigen::AngleAxisf(0.3f, Eigen::Vector3f(1, 2, 3).normalized());
  Cloud moved, mirrored;
  pcl::transformPointCloud(a, moved, motion);
  mirrored = a;
  for (pcl::PointXYZI& p : mirrored.points) p.x = -p.x;

  const Eigen::Matrix4f step = LoopIcp::rigidStep(a, moved);
  EXPECT_TRUE(step.isApprox(motion.matrix(), 1e-4f));

  const Eigen::Matrix4f mirror = LoopIcp::rigidStep(a, mirrored);
  const Eigen::Matrix3f r = mirror.topLeftCorner<3, 3>();
  EXPECT_NEAR(r.determinant(), 1.0f, 1e-4f);
  EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3f::Identity(), 1e-4f));
}

// A floor patch 3 x 3 m at z = -1 around (5, 0), 0.1 m apart (the plane
// fit cannot take a plane through the origin).
Cloud::Ptr liFloor() {
  Cloud::Ptr c(new Cloud);
  for (int i = -15; i <= 15; ++i)
    for (int j = -15; j <= 15; ++j) c->push_back(liPoint(5.0f + 0.1f * i, 0.1f * j, -1.0f));
  return c;
}

TEST(LoopIcp, CorrespondenceFilters) {
  // The source: the floor 5 cm up (planar matches), one point far above it
  // (its neighbours too far: neither match nor rejection), and a point on
  // the far side of the source centroid from its neighbours' offset (a
  // direction rejection).
  struct Case {
    const char* name;
    pcl::PointXYZI extra;
    int neighbours;
    long matches, rejections;
    float target_z;
  };
  const std::vector<Case> cases = {
      {"plane projection", liPoint(5.0f, 0.0f, -0.95f), 10, 962, 0, -1.0f},
      {"neighbours too far", liPoint(5.0f, 0.0f, 4.0f), 10, 961, 0, -1.0f},
      {"below seven neighbours: the centroid", liPoint(5.0f, 0.0f, -0.95f), 5, 962, 0, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud::Ptr target = liFloor();
    pcl::PointCloud<pcl::PointNormal> source;
    for (const pcl::PointXYZI& p : target->points) {
      pcl::PointNormal q;
      q.x = p.x;
      q.y = p.y;
      q.z = p.z + 0.05f;
      q.normal_x = q.normal_y = 0.0f;
      q.normal_z = 1.0f;
      source.push_back(q);
    }
    pcl::PointNormal e;
    e.getVector3fMap() = c.extra.getVector3fMap();
    e.getNormalVector3fMap() = Eigen::Vector3f::UnitZ();
    source.push_back(e);

    LoopIcpParams p = liOpenSettings();
    p.neighbourCount = c.neighbours;
    p.maxNeighbourDistance = 1.0f;
    p.maxCentroidAngle = 180.0f;
    LoopIcp icp;
    icp.setParams(p);
    icp.setInputSource(target);
    icp.setInputTarget(target);
    Eigen::Matrix4f T;
    icp.align(T);  // builds the search over the target
    const LoopMatches m = icp.correspondenceStep(source);
    EXPECT_EQ(static_cast<long>(m.source.size()), c.matches);
    EXPECT_EQ(m.rejections, c.rejections);
    ASSERT_EQ(m.source.size(), m.target.size());
    ASSERT_FALSE(m.target.empty());
    // The first match is a corner point: with the plane fit it lands on the
    // floor, without it on its neighbours' centroid (also on the floor).
    EXPECT_NEAR(m.target.points[0].z, c.target_z, 1e-4f);
    if (c.neighbours >= 7) {
      EXPECT_NEAR(m.target.points[0].x, m.source.points[0].x, 1e-4f);
      // h = 0.05: w = 0.05 (1 - 0.0025), e = w^2.
      const float w = 0.05f * (1.0f - 0.05f * 0.05f);
      EXPECT_NEAR(m.residuals[0], w * w, 1e-6f);
    }
  }

  // The centroid test: a point whose offset from the source centroid points
  // away from its neighbours' offset from the target centroid. The target
  // floor is moved to x 6 ... 9 (centroid 7.5); the source is two points at
  // x 8.8 and 9.0 (centroid 8.9): the first lies on the -x side of its
  // centroid while its neighbours lie on the +x side of theirs.
  Cloud::Ptr target = liFloor();
  pcl::PointCloud<pcl::PointNormal> source;
  for (const float x : {8.8f, 9.0f}) {
    pcl::PointNormal q;
    q.x = x;
    q.y = 0.0f;
    q.z = -1.0f;
    source.push_back(q);
  }
  Cloud::Ptr shifted(new Cloud);
  for (pcl::PointXYZI p : target->points) {
    p.x += 2.5f;
    shifted->push_back(p);
  }
  LoopIcpParams p = liOpenSettings();
  p.maxNeighbourDistance = 100.0f;
  LoopIcp icp;
  icp.setParams(p);
  icp.setInputSource(target);
  icp.setInputTarget(shifted);
  Eigen::Matrix4f T;
  icp.align(T);
  const LoopMatches m = icp.correspondenceStep(source);
  EXPECT_EQ(m.rejections, 1);
  EXPECT_EQ(m.source.size(), 1u);
}

// A room 10 x 8 x 3 m around the sensor, its six faces 0.1 m apart.
Cloud::Ptr liRoom() {
  Cloud::Ptr c(new Cloud);
  const float x0 = -5.0f, x1 = 5.0f, y0 = -4.0f, y1 = 4.0f, z0 = -1.3f, z1 = 1.7f, s = 0.1f;
  for (float x = x0; x <= x1 + 1e-4f; x += s)
    for (float y = y0; y <= y1 + 1e-4f; y += s) {
      c->push_back(liPoint(x, y, z0));
      c->push_back(liPoint(x, y, z1));
    }
  for (float z = z0 + s; z < z1 - 1e-4f; z += s) {
    for (float x = x0; x <= x1 + 1e-4f; x += s) {
      c->push_back(liPoint(x, y0, z));
      c->push_back(liPoint(x, y1, z));
    }
    for (float y = y0 + s; y < y1 - 1e-4f; y += s) {
      c->push_back(liPoint(x0, y, z));
      c->push_back(liPoint(x1, y, z));
    }
  }
  return c;
}

double liAngleDeg(const Eigen::Matrix3d& r) { return Eigen::AngleAxisd(r).angle() * 180.0 / M_PI; }

TEST(LoopIcp, MovedRoomMeetsTheTruthAndOpen3d) {
  const Cloud::Ptr target = liRoom();
  // The truth takes the source onto the target: 0.5 m and 3 degrees.
  const Eigen::Affine3f truth = Eigen::Translation3f(0.3f, -0.3f, 0.2646f) *
                                Eigen::AngleAxisf(3.0f * static_cast<float>(M_PI) / 180.0f,
                                                  Eigen::Vector3f(0.2f, 0.3f, 1.0f).normalized());
  Cloud::Ptr source(new Cloud);
  pcl::transformPointCloud(*target, *source, truth.inverse());

  LoopIcpParams p = liOpenSettings();
  p.maxIterations = 100;
  p.convergenceResidual = 1e-6f;
  p.transformationEpsilon = 1e-9f;
  LoopIcp icp;
  icp.setParams(p);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  Eigen::Matrix4f T;
  const float score = icp.align(T);
  std::printf("room: score %g after %d iterations\n", score, icp.iterationCount());
  EXPECT_TRUE(icp.get_icpConvergenceFlag());
  EXPECT_LT(score, 1e-4f);
  const Eigen::Matrix4d t = T.cast<double>();
  const Eigen::Matrix4d want = truth.matrix().cast<double>();
  EXPECT_LT((t.topRightCorner<3, 1>() - want.topRightCorner<3, 1>()).norm(), 0.01);
  EXPECT_LT(liAngleDeg(t.topLeftCorner<3, 3>().transpose() * want.topLeftCorner<3, 3>()), 0.05);

  ql_test::PythonOracle oracle;
  ql_test::writeXyz(oracle, "source.txt", *source);
  ql_test::writeXyz(oracle, "target.txt", *target);
  ASSERT_EQ(oracle.run(ql_test::kOpen3dPointToPlaneIcp), 0) << oracle.log();
  Eigen::Matrix4d open3d;
  ASSERT_TRUE(ql_test::readMatrix4d(oracle, "open3d.txt", open3d));
  const double dt = (t.topRightCorner<3, 1>() - open3d.topRightCorner<3, 1>()).norm();
  const double da = liAngleDeg(t.topLeftCorner<3, 3>().transpose() * open3d.topLeftCorner<3, 3>());
  std::printf("room: against Open3D %.4f m, %.4f deg\n", dt, da);
  EXPECT_LT(dt, 0.01);
  EXPECT_LT(da, 0.1);
}

}  // namespace loopicp_test
