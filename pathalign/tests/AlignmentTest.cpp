// The alignment: a SLAM trajectory and the same path seen by RTK through a
// known rigid transform, the heading seed's rules, and the sweep's choice.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "PathalignInputs.h"
#include "ql_test/RunCommand.h"

namespace {

using pathalign_test::Inputs;
using pathalign_test::RtkRow;
using pathalign_test::SlamRow;

constexpr double kAlignBase = 1700000000.0;
// Both trajectories start at one time: their lists are relative to their
// first points, so T carries the rotation between them.
constexpr int kLead = 0;
constexpr double kDegree = 3.141592653589793 / 180.0;

// A curved walk of about 50 m: position at time t (seconds).
Eigen::Vector3d walk(double t) {
  return Eigen::Vector3d(0.9 * t, 8.0 * std::sin(t / 12.0), 0.2 * std::sin(t / 9.0)) + Eigen::Vector3d(100, 200, 10);
}

Eigen::Isometry3d trueTransform() {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = (Eigen::AngleAxisd(37 * kDegree, Eigen::Vector3d::UnitZ()) *
                Eigen::AngleAxisd(0.1 * kDegree, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  t.translation() = Eigen::Vector3d(12.3, -4.5, 0.8);
  return t;
}

// SLAM rows every slam_step seconds from 0 to 56 s; RTK fixes every second
// from `lead` seconds before the walk's start, at the walk moved by the true
// transform.
void writeWalk(Inputs& in, double slam_step, int lead) {
  std::vector<SlamRow> slam;
  for (double t = 0; t <= 56.0 + 1e-9; t += slam_step) {
    const Eigen::Vector3d p = walk(t);
    slam.push_back({t, p.x(), p.y(), p.z(), 0, 0, 0});
  }
  std::vector<RtkRow> rtk;
  for (int s = -lead; s <= 56; ++s) {
    const Eigen::Vector3d p = trueTransform() * walk(s);
    rtk.push_back({kAlignBase + s, p.x(), p.y(), p.z()});
  }
  in.writeSlam(kAlignBase, slam);
  in.writeRtk(rtk);
}

// Largest distance of T * SLAM point from the RTK position of the same time.
double worstOffset(const Pathalign_tool& tool) {
  const Eigen::Isometry3d truth = trueTransform();
  double worst = 0;
  for (const Trajectory_point& s : tool.slam_list()) {
    const Eigen::Vector3d mapped = tool.transform().topLeftCorner<3, 3>() * Eigen::Vector3d(s.x, s.y, s.z) +
                                   tool.transform().topRightCorner<3, 1>();
    const Eigen::Vector3d expected = truth * walk(s.time - kAlignBase) - tool.rtk_origin();
    worst = std::max(worst, (mapped - expected).norm());
  }
  return worst;
}

const char* kKabsch = R"PY(
import sys, numpy as np
a = np.array([[float(v) for v in l.split()] for l in sys.argv[1].strip(';').split(';')])
src, dst = a[:, :3], a[:, 3:]
cs, cd = src.mean(0), dst.mean(0)
u, s, vt = np.linalg.svd((src - cs).T @ (dst - cd))
d = np.sign(np.linalg.det(vt.T @ u.T))
r = vt.T @ np.diag([1, 1, d]) @ u.T
t = cd - r @ cs
print(' '.join('%.12f' % v for v in np.concatenate([r.ravel(), t])))
)PY";

TEST(Alignment, OneSlamRowPerFixRecoversTheTransform) {
  Inputs in("align_exact");
  writeWalk(in, 1.0, kLead);
  auto tool = in.tool();
  const Eigen::Matrix4d t = tool->return_rt_matrix();
  EXPECT_EQ(t.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  EXPECT_EQ(tool->slam_list().size(), 57u);
  EXPECT_EQ(tool->rtk_list().size(), 57u + kLead);
  const double worst = worstOffset(*tool);
  const Eigen::Matrix3d rotation_error = t.topLeftCorner<3, 3>() * trueTransform().linear().transpose();
  const double angle = Eigen::AngleAxisd(rotation_error).angle() / kDegree;
  EXPECT_LT(worst, 1e-3);
  EXPECT_LT(angle, 1e-3);
  std::printf("one row per fix: largest offset %.6f m, rotation error %.6f deg\n", worst, angle);

  // numpy's Kabsch fit on the pairs of one time agrees.
  std::string pairs;
  for (const Trajectory_point& s : tool->slam_list()) {
    const Trajectory_point& r = tool->rtk_list()[static_cast<std::size_t>(std::llround(s.time - kAlignBase)) + kLead];
    ASSERT_EQ(r.time, s.time);
    pairs += pathalign_test::number(s.x) + " " + pathalign_test::number(s.y) + " " + pathalign_test::number(s.z) + " " +
             pathalign_test::number(r.x) + " " + pathalign_test::number(r.y) + " " + pathalign_test::number(r.z) + ";";
  }
  std::istringstream kabsch(ql_test::runPythonCode(kKabsch, {pairs}).out);
  Eigen::Matrix3d r;
  Eigen::Vector3d tr;
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(kabsch >> r(i / 3, i % 3));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(kabsch >> tr(i));
  EXPECT_LT((r - t.topLeftCorner<3, 3>()).cwiseAbs().maxCoeff(), 2e-5);
  EXPECT_LT((tr - t.topRightCorner<3, 1>()).norm(), 1e-3);
}

// Dense SLAM rows against 1 Hz fixes: nearest-neighbour pairs sit up to
// half a SLAM step off along the track.
TEST(Alignment, TenHertzRowsAgainstOneHertzFixesLandWithinTenCentimetres) {
  Inputs in("align_dense");
  writeWalk(in, 0.1, kLead);
  auto tool = in.tool();
  tool->return_rt_matrix();
  EXPECT_GT(tool->slam_list().size(), 550u);
  const double worst = worstOffset(*tool);
  EXPECT_LT(worst, 0.10);
  std::printf("10 Hz rows against 1 Hz fixes: largest offset %.4f m\n", worst);
}

std::vector<Trajectory_point> line(double heading, int n, double step_time = 1.0) {
  std::vector<Trajectory_point> points(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    points[static_cast<std::size_t>(i)].time = i * step_time;
    points[static_cast<std::size_t>(i)].x = i * std::cos(heading);
    points[static_cast<std::size_t>(i)].y = i * std::sin(heading);
  }
  return points;
}

TEST(Alignment, HeadingSeedWrapsItsAngleAndFallsBackToTheWholeList) {
  const struct {
    double slam, rtk, theta;
  } cases[] = {
      {-1.6, 1.6, 3.2 - 2 * 3.141592653589793},
      {1.6, -1.6, -3.2 + 2 * 3.141592653589793},
      {0.3, 1.0, 0.7},
  };
  for (const auto& c : cases) {
    const Pathalign_seed seed = Pathalign_tool::heading_seed(line(c.slam, 20), line(c.rtk, 20));
    EXPECT_NEAR(seed.theta, c.theta, 1e-12);
    EXPECT_LT((seed.arc_rotation - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR(seed.seed_rotation(0, 0), std::cos(c.theta), 1e-12);
  }
  // The RTK points of the window (0 to 29 s after its start, around the
  // SLAM far point's 19 s) all stand at the first point: the far point is
  // the farthest of the whole list.
  std::vector<Trajectory_point> rtk = line(0.5, 40);
  for (int i = 0; i < 30; ++i) rtk[static_cast<std::size_t>(i)].x = rtk[static_cast<std::size_t>(i)].y = 0;
  const Pathalign_seed seed = Pathalign_tool::heading_seed(line(0.0, 20), rtk);
  EXPECT_NEAR(seed.rtk_far.x(), 39 * std::cos(0.5), 1e-12);
  EXPECT_NEAR(seed.theta, 0.5, 1e-12);
}

TEST(Alignment, SweepKeepsTheFirstLowestFitness) {
  const std::vector<double> d = {1.0, 1.3, 1.6, 1.9};
  const struct {
    std::vector<double> fitness;
    double chosen;
  } cases[] = {
      {{5, 3, 3, 4}, 1.3},
      {{2, 3, 1, 1}, 1.6},
      {{9999999999.0, 1e12, 9999999999.0, 1e300}, 0.2},
      {{9999999998.0, 1e12, 9999999999.0, 1e300}, 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(Pathalign_tool::choose_sweep_distance(d, c.fitness), c.chosen);
}

}  // namespace
