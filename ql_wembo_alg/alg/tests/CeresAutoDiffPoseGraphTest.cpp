// The Ceres pose graph: vertices and odometry edges, loop closure against an
// independent least-squares solution, GNSS transform and time-offset recovery,
// usage errors and the destructor's line.
#include <ceres/problem.h>
#include <ceres/product_manifold.h>
#include <ceres/solver.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "InputTestSupport.h"
#include "PoseTestSupport.h"
#include "backend/AutoDiffBetweenCost.h"
#include "backend/CeresAutoDiffPoseGraph.h"
#include "backend/pose_block.h"

namespace {

using pose_test::make_pose;
using pose_test::rotation_error;
using pose_test::translation_error;

const Eigen::Vector3d kZ = Eigen::Vector3d::UnitZ();

Eigen::Affine3d yaw_pose(double yaw, double x, double y, double z = 0.0) {
  return make_pose(yaw, kZ, Eigen::Vector3d(x, y, z));
}

TEST(CeresAutoDiffPoseGraph, VerticesAloneOptimiseToThemselves) {
  const std::vector<Eigen::Affine3d> poses = {
      make_pose(0.3, Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 2, 3)),
      make_pose(1.2, Eigen::Vector3d(0, 1, 1), Eigen::Vector3d(-4, 0.5, 2)),
      make_pose(-2.5, Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(7, -3, 0))};
  for (size_t count : {size_t(1), size_t(3)}) {
    CeresAutoDiffPoseGraph graph;
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(graph.addVertex(poses[k]), static_cast<int>(k));
    graph.setFirstVertexFixed();  // already fixed: changes nothing
    graph.optimize();
    const auto result = graph.getAllVertices();
    ASSERT_EQ(result.size(), count);
    for (size_t k = 0; k < count; ++k) {
      EXPECT_LT((result[k].matrix() - poses[k].matrix()).cwiseAbs().maxCoeff(), 1e-9) << count << " vertices, " << k;
      EXPECT_TRUE(graph.getVertex(static_cast<int>(k)).isApprox(result[k], 1e-15));
    }
  }
}

TEST(CeresAutoDiffPoseGraph, ScaledPoseEntersAsItsNearestRotation) {
  const Eigen::Affine3d rigid = make_pose(0.7, Eigen::Vector3d(1, -2, 1), Eigen::Vector3d(1, 2, 3));
  Eigen::Affine3d skewed = rigid;
  Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
  shear(0, 1) = 1e-3;
  skewed.linear() = 1.02 * rigid.linear() * shear;
  CeresAutoDiffPoseGraph graph;
  graph.addVertex(skewed);
  const Eigen::Affine3d stored = graph.getVertex(0);
  const Eigen::Matrix3d r = stored.linear();
  EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_LT(rotation_error(stored, Eigen::Affine3d(skewed.rotation())), 1e-12);
  EXPECT_LT(rotation_error(stored, rigid), 1e-3);
  EXPECT_EQ(stored.translation(), rigid.translation());
}

TEST(CeresAutoDiffPoseGraph, VertexAddedAfterOptimisingIsMeasuredFromTheOptimisedOne) {
  CeresAutoDiffPoseGraph graph;
  graph.addVertex(yaw_pose(0, 0, 0));
  graph.addVertex(yaw_pose(0, 1, 0));
  // A tight prior moves vertex 1 to x = 2.
  graph.addPositionPrior(1, Eigen::Vector3d(2, 0, 0), Eigen::Vector3d(1e-10, 1e-10, 1e-10));
  graph.optimize();
  EXPECT_NEAR(graph.getVertex(1).translation().x(), 2.0, 1e-3);
  // Vertex 2 given at x = 3: its edge is measured from the optimised vertex 1,
  // 1 m rather than the 2 m the caller's poses differ by.
  graph.addVertex(yaw_pose(0, 3, 0));
  graph.optimize();
  const double x1 = graph.getVertex(1).translation().x();
  EXPECT_NEAR(graph.getVertex(2).translation().x() - x1, 1.0, 1e-4);
}

// Runs the given relative-pose edges from start to full convergence: the same
// functor, weight, manifold and fixed first vertex as the graph, with every
// solver tolerance far below the defaults the graph keeps.
struct Edge {
  int i, j;
  Eigen::Affine3d measurement;
};
std::vector<Eigen::Affine3d> converge_fully(const std::vector<Eigen::Affine3d>& start, const std::vector<Edge>& edges) {
  using PoseManifold = ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::EigenQuaternionManifold>;
  std::vector<std::array<double, kPoseBlockSize>> blocks(start.size());
  ceres::Problem problem;
  auto* manifold = new PoseManifold();
  for (size_t k = 0; k < start.size(); ++k) {
    affine_to_pose_block(start[k], blocks[k].data());
    problem.AddParameterBlock(blocks[k].data(), kPoseBlockSize, manifold);
  }
  problem.SetParameterBlockConstant(blocks[0].data());
  Eigen::Matrix<double, 6, 1> w;
  w << 100, 100, 100, 1000, 1000, 1000;
  for (const Edge& e : edges) {
    problem.AddResidualBlock(AutoDiffBetweenCost::Create(e.measurement, w.asDiagonal().toDenseMatrix()), nullptr,
                             blocks[e.i].data(), blocks[e.j].data());
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.function_tolerance = 1e-16;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-16;
  options.max_num_iterations = 200;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  std::vector<Eigen::Affine3d> poses;
  for (const auto& b : blocks) poses.push_back(pose_block_to_affine(b.data()));
  return poses;
}

// A square driven with a yaw bias and a scale error, closed by a loop edge.
// scipy's least_squares on the same residuals (written there with scipy's
// rotation vector and the closed-form inverse left Jacobian) is the oracle.
// The graph's solve stops at the solver's default function tolerance (1e-6
// relative cost change): its cost matches the minimum, while its poses may lie
// a few 1e-6 away along the loop's flat directions. Carried on from there to
// full convergence with the graph's residuals, it must land on scipy's minimum.
TEST(CeresAutoDiffPoseGraph, LoopClosureMatchesScipyLeastSquares) {
  std::vector<Eigen::Affine3d> truth;
  for (int side = 0; side < 4; ++side) {
    for (int step = 0; step < 2; ++step) {
      const double yaw = side * M_PI / 2;
      const Eigen::Affine3d corner = yaw_pose(yaw, 0, 0);
      const Eigen::Vector2d c[4] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
      Eigen::Affine3d p = corner;
      p.translation() = Eigen::Vector3d(c[side].x(), c[side].y(), 0.1 * side) +
                        corner.linear() * Eigen::Vector3d(2.0 * step, 0, 0);
      truth.push_back(p);
    }
  }
  // Odometry with drift: each step turned 0.6 degrees too far, 1% too long,
  // with a slight roll.
  const Eigen::Affine3d drift_rot = make_pose(0.01, Eigen::Vector3d(0.2, 0.1, 1.0), Eigen::Vector3d::Zero());
  std::vector<Eigen::Affine3d> given = {truth[0]};
  for (size_t k = 1; k < truth.size(); ++k) {
    Eigen::Affine3d step = truth[k - 1].inverse() * truth[k];
    step.translation() *= 1.01;
    given.push_back(given.back() * step * drift_rot);
  }
  const int last = static_cast<int>(truth.size()) - 1;
  std::vector<Edge> edges;
  for (int k = 1; k <= last; ++k) edges.push_back({k - 1, k, given[k - 1].inverse() * given[k]});
  edges.push_back({last, 0, truth[last].inverse() * truth[0]});

  CeresAutoDiffPoseGraph graph;
  for (const auto& p : given) graph.addVertex(p);
  graph.addEdge(last, 0, edges.back().measurement);
  graph.optimize();
  const auto ours = graph.getAllVertices();
  const std::vector<Eigen::Affine3d> converged = converge_fully({ours.begin(), ours.end()}, edges);

  pose_test::PythonOracle oracle;
  {
    std::ofstream out(oracle.path("graph.txt"));
    out.precision(17);
    auto write = [&](int i, int j, const Eigen::Affine3d& m) {
      out << i << ' ' << j;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out << ' ' << m.matrix()(r, c);
      out << '\n';
    };
    // Vertex lines (-1, k) give the start values, edge lines (i, j) the measurements.
    for (size_t k = 0; k < given.size(); ++k) write(-1, static_cast<int>(k), given[k]);
    for (const Edge& e : edges) write(e.i, e.j, e.measurement);
    std::ofstream solved(oracle.path("ours.txt"));
    solved.precision(17);
    for (const auto& m : ours) {
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) solved << m.matrix()(r, c) << ' ';
      solved << '\n';
    }
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np, scipy.optimize
from scipy.spatial.transform import Rotation
rows = np.loadtxt('graph.txt')
starts = [r[2:].reshape(4, 4) for r in rows if r[0] < 0]
edges = [(int(r[0]), int(r[1]), r[2:].reshape(4, 4)) for r in rows if r[0] >= 0]
W = np.diag([100, 100, 100, 1000, 1000, 1000.0])
def pose(x, k):
    if k == 0:
        return starts[0]
    m = np.eye(4)
    m[:3, :3] = Rotation.from_rotvec(x[6*(k-1)+3:6*k]).as_matrix() @ starts[k][:3, :3]
    m[:3, 3] = x[6*(k-1):6*(k-1)+3]
    return m
def hat(w):
    return np.array([[0, -w[2], w[1]], [w[2], 0, -w[0]], [-w[1], w[0], 0]])
def log6(m):
    # SE(3) logarithm from scipy's rotation vector and the inverse left Jacobian.
    w = Rotation.from_matrix(m[:3, :3]).as_rotvec()
    t2 = w @ w
    if t2 < 1e-8:
        c = 1 / 12 + t2 / 720
    else:
        t = np.sqrt(t2)
        c = (1 - t * np.sin(t) / (2 * (1 - np.cos(t)))) / t2
    V_inv = np.eye(3) - 0.5 * hat(w) + c * hat(w) @ hat(w)
    return np.concatenate([V_inv @ m[:3, 3], w])
def residuals(x):
    return np.concatenate([W @ log6(np.linalg.inv(meas) @ np.linalg.inv(pose(x, i)) @ pose(x, j)) for i, j, meas in edges])
x0 = np.concatenate([np.concatenate([s[:3, 3], np.zeros(3)]) for s in starts[1:]])
sol = scipy.optimize.least_squares(residuals, x0, jac='3-point', xtol=1e-15, ftol=1e-15, gtol=1e-15)
ours = np.loadtxt('ours.txt').reshape(-1, 4, 4)
def res_of(P):
    return np.concatenate([W @ log6(np.linalg.inv(meas) @ np.linalg.inv(P[i]) @ P[j]) for i, j, meas in edges])
np.savetxt('costs.txt', [0.5 * np.sum(sol.fun**2), 0.5 * np.sum(res_of(ours)**2)], fmt='%.17g')
np.savetxt('solution.txt', np.array([pose(sol.x, k).reshape(-1) for k in range(len(starts))]), fmt='%.17g')
)"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("solution.txt"));
  double worst_start = 0.0, worst_ours = 0.0, worst_converged = 0.0;
  for (size_t k = 0; k < ours.size(); ++k) {
    Eigen::Matrix4d expected;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) ASSERT_TRUE(in >> expected(r, c));
    worst_start = std::max(worst_start, (given[k].matrix() - expected).cwiseAbs().maxCoeff());
    worst_ours = std::max(worst_ours, (ours[k].matrix() - expected).cwiseAbs().maxCoeff());
    worst_converged = std::max(worst_converged, (converged[k].matrix() - expected).cwiseAbs().maxCoeff());
  }
  // The loop edge really moved the vertices.
  EXPECT_GT(worst_start, 0.02);
  EXPECT_LT(worst_ours, 1e-5);
  EXPECT_LT(worst_converged, 1e-6);
  std::ifstream costs(oracle.path("costs.txt"));
  double scipy_cost = 0.0, our_cost = 0.0;
  ASSERT_TRUE(costs >> scipy_cost >> our_cost);
  EXPECT_LT(std::abs(our_cost - scipy_cost), 1e-6 * scipy_cost);
}

// Vertex poses along a curved, climbing track driven at varying speed; GNSS
// fixes are the true antenna positions in ENU, stamped tau late (so they lie
// tau * velocity ahead). Started a few cm, a fraction of a degree and a few ms
// off, the graph recovers the ENU-to-map transform and the offset.
TEST(CeresAutoDiffPoseGraph, GnssTransformAndTimeOffsetAreRecovered) {
  const Eigen::Affine3d enu_to_map = make_pose(0.6, Eigen::Vector3d(0.05, -0.03, 1), Eigen::Vector3d(12, -7, 2));
  const double tau = 0.02;
  const Eigen::Vector3d offset_body(0.1, -0.05, 0.3);
  const Eigen::Matrix3d mount = Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 0, 0)).toRotationMatrix();
  const Eigen::Vector3d offset_mount(0.02, 0.0, 0.15);

  auto position = [](double t) {
    const double s = 2.0 * t + 0.15 * t * t;  // accelerating along the arc
    return Eigen::Vector3d(30 * std::sin(s / 30), 30 * (1 - std::cos(s / 30)), 0.05 * s);
  };
  CeresAutoDiffPoseGraph graph;
  struct Fix {
    Eigen::Vector3d a, b;
    double angle_deg;
  };
  std::vector<Fix> fixes;
  for (int k = 0; k <= 60; ++k) {
    const double t = 0.5 * k;
    const Eigen::Vector3d p = position(t);
    const Eigen::Vector3d v_map = (position(t + 1e-4) - position(t - 1e-4)) / 2e-4;
    const double yaw = std::atan2(v_map.y(), v_map.x());
    Eigen::Affine3d body = yaw_pose(yaw, p.x(), p.y(), p.z());
    graph.addVertex(body);
    const double angle_deg = 10.0 * k;  // the motor turns the mount
    const Eigen::Matrix3d tilt = Eigen::AngleAxisd(-angle_deg * M_PI / 180, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Vector3d antenna_map = body * offset_body + body.linear() * mount * tilt * offset_mount;
    // Antenna velocity from the track (lever-arm motion is ignored: the fix
    // is generated with the same velocity the residual uses).
    const Eigen::Vector3d velocity_enu = enu_to_map.linear().transpose() * v_map;
    const Eigen::Vector3d antenna_enu = enu_to_map.inverse() * antenna_map;
    fixes.push_back({antenna_enu + tau * velocity_enu, velocity_enu, angle_deg});
  }
  const Eigen::Affine3d start = enu_to_map * make_pose(0.004, Eigen::Vector3d(1, 2, 0.5), Eigen::Vector3d(0.03, -0.02, 0.025));
  const double tau_start = tau + 0.004;
  graph.addGpsTrans(start);
  graph.addGpsOffset(&tau_start);
  for (size_t k = 0; k < fixes.size(); ++k) {
    graph.addGpsPositionEdge(static_cast<int>(k), fixes[k].a, fixes[k].b, fixes[k].angle_deg, offset_body, mount,
                             offset_mount, Eigen::Vector3d(1e-4, 1e-4, 1e-4));
  }
  graph.optimize();
  const Eigen::Affine3d found = pose_block_to_affine(graph.getGpsTrans());
  EXPECT_LT(translation_error(found, enu_to_map), 0.01);
  EXPECT_LT(rotation_error(found, enu_to_map) * 180 / M_PI, 0.05);
  EXPECT_NEAR(graph.getGpsOffset(), tau, 1e-3);
  // It did have to move.
  EXPECT_GT(translation_error(start, enu_to_map), 0.03);
}

using input_test::LogCapture;

TEST(CeresAutoDiffPoseGraph, UsageErrorsAreRefusedAndLogged) {
  LogCapture log;
  CeresAutoDiffPoseGraph graph;
  graph.setFirstVertexFixed();
  graph.addVertex(yaw_pose(0, 0, 0));
  graph.addVertex(yaw_pose(0.1, 1, 0));
  graph.addEdge(0, 5, Eigen::Affine3d::Identity());
  // An edge from a vertex to itself would abort inside Ceres (one parameter
  // block named twice in a residual).
  graph.addEdge(0, 0, yaw_pose(0.3, 2, 0));
  graph.addPositionEdge(1, 1, Eigen::Vector3d(5, 0, 0), Eigen::Vector3d::Ones());
  graph.addPositionPrior(-1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones());
  graph.addPositionPrior(1, Eigen::Vector3d::Zero(), Eigen::Vector3d(1, 0, 1));
  graph.addGpsPositionEdge(1, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 0, Eigen::Vector3d::Zero(),
                           Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones());
  graph.setGpsTransFixed();
  graph.setGpsOffsetFixed();
  EXPECT_TRUE(graph.getVertex(2).isApprox(Eigen::Affine3d::Identity()));
  graph.optimize();
  // None of the refused constraints reached the problem.
  EXPECT_LT(translation_error(graph.getVertex(1), yaw_pose(0.1, 1, 0)), 1e-9);
  const std::string text = log.text();
  for (const char* op : {"setFirstVertexFixed", "addEdge", "addPositionPrior", "addGpsPositionEdge",
                         "setGpsTransFixed", "setGpsOffsetFixed", "getVertex"}) {
    EXPECT_NE(text.find(std::string(op) + " refused"), std::string::npos) << op;
  }
  EXPECT_NE(text.find("addEdge refused, the edge names vertex 0 at both ends"), std::string::npos);
  EXPECT_NE(text.find("addPositionEdge refused, the edge names vertex 1 at both ends"), std::string::npos);
}

TEST(CeresAutoDiffPoseGraph, DestructionPrintsItsLineOnce) {
  for (int vertices : {0, 3}) {
    testing::internal::CaptureStdout();
    {
      std::unique_ptr<PoseGraph> graph(new CeresAutoDiffPoseGraph());
      for (int k = 0; k < vertices; ++k) graph->addVertex(yaw_pose(0, k, 0));
      graph->optimize();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "deconstruct CeresAutoDiffPoseGraph\n");
  }
}

}  // namespace
