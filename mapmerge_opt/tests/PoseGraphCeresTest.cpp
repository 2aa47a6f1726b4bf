// The merge's pose graph: which nodes are held, which edges exist and with
// what weight, the position and rotation observations, refused indices, and a
// solve checked against scipy on the same residuals.
#include "optimization/PoseGraphCeres.h"

#include "PoseTestSupport.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>

namespace {

// Builds a pose from angles in radians, with the roll about x applied before the yaw about z.
Pose4d yawRollPose(double x, double y, double z, double yaw, double roll = 0.0) {
  Eigen::Affine3d p = Eigen::Affine3d::Identity();
  p.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  p.translation() = Eigen::Vector3d(x, y, z);
  return p.matrix();
}

using pose_test::translationOf;

// A variance of 1e-6 is a standard deviation of 1e-3, so an observation with it multiplies its
// error by 1000.
const Eigen::Vector3d kTight(1e-6, 1e-6, 1e-6);

// The position residual is the node's position minus the observed one, divided by the square root
// of the variance: (11 - 10) / 0.001 = 1000 for x, then 2000 and 3000.
TEST(PoseGraphCeres, PositionAndRotationObservationsWeighByOneOverSqrtVariance) {
  PoseGraphCeres graph;
  const Pose4d pose = yawRollPose(11, 12, 13, 0.7, 0.3);
  graph.add_pose(pose);
  graph.add_pos_obs(0, Eigen::Vector3d(10, 10, 10), kTight);
  std::vector<double> r = graph.residuals();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_NEAR(r[0], 1000.0, 1e-6);
  EXPECT_NEAR(r[1], 2000.0, 1e-6);
  EXPECT_NEAR(r[2], 3000.0, 1e-6);

  // Observed R_b * Rx(alpha): alpha about the block's own x axis. The same
  // rotation given as a non-unit quaternion weighs the same once normalised.
  const double alpha = 0.2;
  // The extra turn is multiplied on the right, so the residual must appear in the first component
  // alone, as 1000 * 0.2 = 200. An error expressed about the world axes would spread over several
  // components, since the node is itself yawed and rolled. The sign runs from the node to the
  // observation, the opposite of the position residual.
  const Eigen::Quaterniond observed(Eigen::Matrix3d(pose.block<3, 3>(0, 0) *
                                                    Eigen::AngleAxisd(alpha, Eigen::Vector3d::UnitX()).toRotationMatrix()));
  for (double scale : {1.0, 3.0}) {
    SCOPED_TRACE(scale);
    PoseGraphCeres rot;
    rot.add_pose(pose);
    rot.add_rot_obs(0, Eigen::Quaterniond(observed.coeffs() * scale), kTight);
    r = rot.residuals();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0], 1000.0 * alpha, 1e-6);
    EXPECT_NEAR(r[1], 0.0, 1e-6);
    EXPECT_NEAR(r[2], 0.0, 1e-6);
  }
}

// Each refused call must leave the graph as it was and log a reason, so that one bad observation
// does not spoil the solve. The block count after the calls shows that nothing slipped in.
TEST(PoseGraphCeres, RefusesBadIndicesSelfEdgesZeroQuaternionsAndZeroVariances) {
  ql_test::SpdlogCapture log;
  PoseGraphCeres graph;
  graph.add_between_obs(0, 0, Pose4d::Identity(), PoseVariances6::Ones());  // empty graph
  graph.add_pose_with_odom(yawRollPose(0, 0, 0, 0));
  graph.add_pose_with_odom(yawRollPose(1, 0, 0, 0.1));
  graph.add_between_obs(1, 1, Pose4d::Identity(), PoseVariances6::Ones());
  graph.add_between_obs(0, 2, Pose4d::Identity(), PoseVariances6::Ones());
  graph.add_between_obs(-1, 1, Pose4d::Identity(), PoseVariances6::Ones());
  // The graph has two nodes, so index 2 is the first one past the end.
  graph.add_pos_obs(2, Eigen::Vector3d::Zero(), kTight);
  graph.add_rot_obs(5, Eigen::Quaterniond::Identity(), kTight);
  // Eigen's constructor takes w first, so this is a quaternion with z = 1e-12 and norm 1e-12.
  // Normalising it would turn rounding noise into a full rotation.
  graph.add_rot_obs(1, Eigen::Quaterniond(0, 0, 0, 1e-12), kTight);
  // One zero among the three variances is enough to refuse the observation, since its weight 1 /
  // sqrt(0) would be infinite.
  graph.add_pos_obs(1, Eigen::Vector3d::Zero(), Eigen::Vector3d(1e-6, 0.0, 1e-6));
  EXPECT_EQ(graph.residual_block_count(), 1);  // the odometry edge only
  // An index outside the graph yields the identity pose along with the log line, so a caller can't
  // tell it from a real identity by the value.
  EXPECT_EQ(graph.get_pose(7), Pose4d::Identity());
  graph.optimize();
  // The remaining odometry edge already has zero residual, so the solve must leave node 1 where it
  // was added.
  EXPECT_TRUE(graph.get_pose(1).isApprox(yawRollPose(1, 0, 0, 0.1), 1e-12));
  const std::string text = log.text();
  EXPECT_NE(text.find("PoseGraphCeres::add_between_obs: an edge from pose 1 to itself; ignored"), std::string::npos);
  EXPECT_NE(text.find("PoseGraphCeres::add_between_obs: pose index 2 is outside the graph of 2 poses; ignored"),
            std::string::npos);
  EXPECT_NE(text.find("PoseGraphCeres::add_rot_obs: quaternion of norm"), std::string::npos);
  EXPECT_NE(text.find("PoseGraphCeres::get_pose: pose index 7"), std::string::npos);
  EXPECT_NE(text.find("PoseGraphCeres::add_pos_obs: variances (1e-06, 0, 1e-06) are not all positive"),
            std::string::npos);

  PoseGraphCeres never_used;  // frees its manifold without any node
  never_used.optimize();
  EXPECT_TRUE(never_used.get_poses().empty());
}

// The first pose has no predecessor, so it adds no edge and is held instead to anchor the graph.
// The edge of the second pose is measured from the two given poses themselves, which is why its
// residual starts at zero.
TEST(PoseGraphCeres, OdometryHoldsTheFirstNodeAndStartsAtZeroResidual) {
  PoseGraphCeres graph;
  EXPECT_EQ(graph.add_pose_with_odom(yawRollPose(1, 2, 3, 0.4)), 0);
  EXPECT_EQ(graph.residual_block_count(), 0);
  EXPECT_TRUE(graph.is_held(0));
  EXPECT_EQ(graph.add_pose_with_odom(yawRollPose(2, 2.5, 3, 0.6, 0.1)), 1);
  EXPECT_EQ(graph.residual_block_count(), 1);
  EXPECT_FALSE(graph.is_held(1));
  for (double r : graph.residuals()) EXPECT_NEAR(r, 0.0, 1e-9);

  // A pose added without odometry is left free, even as the first node; the caller has to anchor
  // such a graph by other means.
  PoseGraphCeres free;
  EXPECT_EQ(free.add_pose(yawRollPose(0, 0, 0, 0)), 0);
  EXPECT_FALSE(free.is_held(0));
}

TEST(PoseGraphCeres, BetweenEdgesIgnoreTheirVariances) {
  PoseGraphCeres graph;
  graph.add_pose(yawRollPose(0, 0, 0, 0));
  graph.add_pose(yawRollPose(1, 0.2, 0, 0.3));
  const Pose4d measured = yawRollPose(1, 0, 0, 0);
  PoseVariances6 small, large;
  small << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4;
  large << 5, 5, 5, 7, 7, 7;
  graph.add_between_obs(0, 1, measured, small);
  graph.add_between_obs(0, 1, measured, large);
  const std::vector<double> r = graph.residuals();
  // Six residuals for each of the two edges, translation first and rotation after it, so r[k] and
  // r[k + 6] are the same component of the two.
  ASSERT_EQ(r.size(), 12u);
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(r[k], r[k + 6]) << k;
  // The weighted value is 0.3 * 1000 = 300. Had the small variance of 1e-4 been used, the weight
  // would be 100 and the value only 30, so the bound of 100 tells the two apart.
  EXPECT_GT(std::abs(r[5]), 100.0);  // 0.3 rad about z, weighted 1000
}

// The return value is the index of the graph's last node. An empty chain adds nothing, so it gives
// -1 on an empty graph and 1 on a graph that already has two nodes.
TEST(PoseGraphCeres, ChainEndsAndEmptyChains) {
  PoseGraphCeres empty;
  EXPECT_EQ(empty.add_pose_chain({}, yawRollPose(1, 1, 1, 0)), -1);
  empty.add_pose(yawRollPose(0, 0, 0, 0));
  empty.add_pose(yawRollPose(1, 0, 0, 0));
  EXPECT_EQ(empty.add_pose_chain({}, yawRollPose(1, 1, 1, 0)), 1);

  PoseGraphCeres single;
  single.add_pose(yawRollPose(5, 5, 5, 0));
  const Pose4d end = yawRollPose(2, 3, 4, 0.5);
  // A chain of one pose takes the end pose, not its own, and holds it. It gets no edge to the node
  // already in the graph: a chain is not linked to what came before it, and holding a node adds no
  // residual block.
  EXPECT_EQ(single.add_pose_chain({yawRollPose(0, 0, 0, 0)}, end), 1);
  EXPECT_TRUE(single.is_held(1));
  EXPECT_EQ(single.residual_block_count(), 0);
  EXPECT_TRUE(single.get_poses()[1].isApprox(end, 1e-12));

  // A sheared, slightly scaled linear part enters as its nearest rotation.
  Pose4d sheared = yawRollPose(1, 2, 3, 0.3);
  sheared.block<3, 3>(0, 0) *= (Eigen::Matrix3d() << 1.02, 0.03, 0, 0, 0.98, 0.01, 0, 0, 1.01).finished();
  // With M = U * S * V^T, the rotation nearest to M is U * V^T. The determinant of the sheared
  // matrix is close to 1 and positive, so the product is a proper rotation and not a reflection.
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(sheared.block<3, 3>(0, 0), Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d nearest = svd.matrixU() * svd.matrixV().transpose();
  PoseGraphCeres shear;
  shear.add_pose_chain({sheared}, sheared);
  const Pose4d got = shear.get_pose(0);
  const Eigen::Matrix3d rotation = got.block<3, 3>(0, 0);
  EXPECT_TRUE(rotation.isApprox(nearest, 1e-12));
  EXPECT_TRUE((rotation * rotation.transpose()).isIdentity(1e-12));
  // Only the linear part is replaced; the translation passes through as given.
  EXPECT_TRUE(translationOf(got).isApprox(translationOf(sheared)));
}

TEST(PoseGraphCeres, ChainSpreadsTheEndCorrectionAlongItself) {
  PoseQueue chain;
  for (int i = 0; i <= 10; ++i) chain.push_back(yawRollPose(i, 0.02 * i * i, 0, 0.05 * i));
  // Multiplying the translation on the left shifts the last pose by 0.1 m along the world's y axis
  // and keeps its rotation.
  const Pose4d end = (Eigen::Translation3d(0, 0.1, 0) * Eigen::Affine3d(chain.back())).matrix();

  // With the chain's own last pose as the end there is nothing to correct, so the residuals start
  // at zero and the solve must not move any node.
  PoseGraphCeres same;
  same.add_pose_chain(chain, chain.back());
  for (double r : same.residuals()) EXPECT_NEAR(r, 0.0, 1e-9);
  same.optimize();
  for (int i = 0; i <= 10; ++i) EXPECT_TRUE(same.get_pose(i).isApprox(chain[i], 1e-9)) << i;

  PoseGraphCeres off;
  EXPECT_EQ(off.add_pose_chain(chain, end), 10);
  off.optimize();
  double previous = 0.0;
  // The first node must stay and the last must reach the end pose, so the 0.1 m has to be taken up
  // in between. The strictly growing displacement shows that each edge takes a share; a correction
  // left to the last edge alone would keep the earlier nodes near zero.
  for (int i = 0; i <= 10; ++i) {
    const double moved = (translationOf(off.get_pose(i)) - translationOf(chain[i])).norm();
    if (i == 0) EXPECT_NEAR(moved, 0.0, 1e-12);
    if (i == 10) EXPECT_NEAR(moved, 0.1, 1e-9);
    if (i > 0) EXPECT_GT(moved, previous) << i;
    if (i > 0 && i < 10) EXPECT_LT(moved, 0.1) << i;
    previous = moved;
  }
}

// Writes the 16 numbers row by row on one line, the order that numpy's reshape(4, 4) expects. The
// number of digits comes from the stream, so the caller sets it.
void writeMatrix(std::ostream& out, const Pose4d& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out << m(r, c) << ' ';
  out << '\n';
}

// Five nodes with noisy odometry, a loop 4 -> 0 and a position observation on
// node 2; scipy minimises the same residuals (SE(3) logarithm with the inverse
// left Jacobian, translation first) from the same start.
TEST(PoseGraphCeres, NoisyGraphMatchesScipyLeastSquares) {
  // The true nodes go round a square of 2 m and come back close to the start. The noise of node 0
  // is the identity, so the held node sits exactly at its true pose.
  const Pose4d truth[5] = {yawRollPose(0, 0, 0, 0), yawRollPose(2, 0, 0.1, M_PI / 2), yawRollPose(2, 2, 0, M_PI, 0.05),
                           yawRollPose(0, 2, -0.1, -M_PI / 2), yawRollPose(0.05, 0.1, 0, 0.02)};
  const Pose4d noise[5] = {Pose4d::Identity(), yawRollPose(0.03, -0.02, 0.01, 0.01), yawRollPose(-0.04, 0.03, 0, -0.02, 0.01),
                           yawRollPose(0.02, 0.05, -0.02, 0.015), yawRollPose(-0.03, 0.02, 0.01, -0.01, -0.02)};
  PoseGraphCeres graph;
  Pose4d start[5];
  for (int i = 0; i < 5; ++i) {
    // The noise is applied in each node's own frame and does not add up along the path. The
    // odometry edges are measured between these noisy poses and so agree with the start; it is the
    // loop and the position observation that pull the nodes away from it.
    start[i] = truth[i] * noise[i];
    graph.add_pose_with_odom(start[i]);
  }
  // The measurement is the pose of node 0 seen from node 4, in the same order as the indices
  // passed to the edge. It comes from the true poses and therefore contradicts the noisy odometry.
  const Pose4d loop = (Eigen::Affine3d(truth[4]).inverse() * Eigen::Affine3d(truth[0])).matrix();
  graph.add_between_obs(4, 0, loop, PoseVariances6::Ones());
  const Eigen::Vector3d observed(2.01, 1.98, 0.02);
  // Unequal variances give the weights 10, about 7.07 and about 5.77, so a mix-up of axes would
  // show in the result.
  const Eigen::Vector3d variances(0.01, 0.02, 0.03);
  graph.add_pos_obs(2, observed, variances);
  // The poses are copied before the solve because the script needs them twice: as its starting
  // point and to compute the odometry measurements. Poses taken afterwards would define a
  // different problem.
  const PoseQueue before = graph.get_poses();
  graph.optimize();

  ql_test::PythonOracle oracle;
  {
    // The file holds five pose lines, the loop line and a line with the observed position and its
    // variances. The enclosing block closes the stream, so the data is on disk before Python opens
    // it.
    std::ofstream in(oracle.path("graph.txt"));
    in << std::setprecision(17);
    for (const Pose4d& p : before) writeMatrix(in, p);
    writeMatrix(in, loop);
    in << observed.transpose() << ' ' << variances.transpose() << '\n';
  }
  // The script keeps node 0 fixed and solves for 24 numbers, six for each of the other four nodes,
  // against 33 residuals: five edges of six and one position of three. The constant 1/12 replaces
  // the factor c at angles near zero, where its formula becomes 0/0. The edge weights of 100 and
  // 1000 are fixed, matching edges that ignore their variances.
  const int rc = oracle.run(R"(
import numpy as np
from scipy.optimize import least_squares
from scipy.spatial.transform import Rotation
rows = [list(map(float, l.split())) for l in open('graph.txt')]
start = [np.array(r).reshape(4, 4) for r in rows[:5]]
loop = np.array(rows[5]).reshape(4, 4)
obs, var = np.array(rows[6][:3]), np.array(rows[6][3:])
def skew(v): return np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])
def log_se3(T):
    phi = Rotation.from_matrix(T[:3, :3]).as_rotvec(); th = np.linalg.norm(phi); P = skew(phi)
    c = 1 / 12 if th * th < 1e-20 else (1 - (th / 2) * np.cos(th / 2) / np.sin(th / 2)) / th**2
    return np.concatenate([(np.eye(3) - 0.5 * P + c * P @ P) @ T[:3, 3], phi])
def pose(x):
    T = np.eye(4); T[:3, :3] = Rotation.from_rotvec(x[3:]).as_matrix(); T[:3, 3] = x[:3]; return T
W = np.diag([100, 100, 100, 1000, 1000, 1000.])
odo = [np.linalg.inv(start[i - 1]) @ start[i] for i in range(1, 5)]
def nodes(x): return [start[0]] + [pose(x[6 * i:6 * i + 6]) for i in range(4)]
def between(m, a, b): return W @ log_se3(np.linalg.inv(m) @ np.linalg.inv(a) @ b)
def res(x):
    T = nodes(x)
    r = [between(odo[i - 1], T[i - 1], T[i]) for i in range(1, 5)]
    r.append(between(loop, T[4], T[0]))
    r.append((T[2][:3, 3] - obs) / np.sqrt(var))
    return np.concatenate(r)
x0 = np.concatenate([np.concatenate([s[:3, 3], Rotation.from_matrix(s[:3, :3]).as_rotvec()]) for s in start[1:]])
sol = least_squares(res, x0, xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=10000)
with open('out.txt', 'w') as f:
    for T in nodes(sol.x): f.write(' '.join(repr(v) for v in T.reshape(-1)) + '\n')
)");
  ASSERT_EQ(rc, 0) << oracle.log();
  std::ifstream out(oracle.path("out.txt"));
  for (int i = 0; i < 5; ++i) {
    Pose4d expected;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out >> expected(r, c);
    // A short or unreadable output file leaves the stream in a failed state, which stops the test
    // here before unread values are compared.
    ASSERT_TRUE(out) << "node " << i;
    const Pose4d got = graph.get_pose(i);
    EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-5) << "node " << i << "\n"
                                                            << got << "\n"
                                                            << expected;
    // A solver that did nothing could only pass the comparison if scipy also stayed at the start,
    // and this check rules that out. Node 0 is left out because it is held.
    if (i > 0) EXPECT_GT((got - before[i]).cwiseAbs().maxCoeff(), 1e-3) << "node " << i << " did not move";
  }
}

}  // namespace
