/*
 * Builds and solves a nonlinear least-squares pose graph whose node values live in blocks owned
 * here, while the Ceres problem holds raw pointers to them. Adding a node registers its block,
 * links or holds it where asked, and appends it, so the list position is the index that later
 * edges and observations use. Bad indices and unusable variances are logged and dropped before
 * they reach Ceres. Solving overwrites the blocks in place, so reading a pose gives the starting
 * value before a solve and the corrected one after it.
 */
#include "optimization/PoseGraphCeres.h"

#include <ceres/product_manifold.h>
#include <ceres/solver.h>
#include <spdlog/spdlog.h>

#include "registration/AutoDiffBetweenCost.h"
#include "registration/AutoDiffPositionCost.h"
#include "registration/AutoDiffRotationCost.h"
#include "registration/pose_block.h"
#include "registration/pose_graph_weights.h"

namespace {

constexpr double kMinQuaternionNorm = 1e-10;

ceres::Problem::Options problem_options() {
  ceres::Problem::Options options;
  // The manifold belongs to m_manifold and is shared by the blocks; if the problem owned it as
  // well, it would be freed twice.
  options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  return options;
}

// Inverts the full 3x3 linear part instead of transposing it, so the result is right even when the
// rotation is slightly off orthonormal, as it can be when read from an unnormalised quaternion.
Eigen::Affine3d affine_inverse(const Pose4d& pose) { return Eigen::Affine3d(pose).inverse(Eigen::Affine); }

}  // namespace

Pose4d pose_from_block(const PoseBlock& block) { return pose_block_to_affine(block.data()).matrix(); }

// EigenQuaternionManifold expects x, y, z, w, which is the order in PoseBlock. Seven stored values
// leave six degrees of freedom per node.
PoseGraphCeres::PoseGraphCeres()
    : m_manifold(new ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::EigenQuaternionManifold>()),
      m_problem(problem_options()) {}

PoseGraphCeres::~PoseGraphCeres() = default;

// Ceres keeps the address of the seven doubles, so each block has its own heap allocation: when
// m_blocks grows, the pointers move but the values stay put. The caller must keep the returned
// block alive as long as the problem uses it.
std::unique_ptr<PoseBlock> PoseGraphCeres::new_block(const Pose4d& pose) {
  auto block = std::make_unique<PoseBlock>();
  affine_to_pose_block(Eigen::Affine3d(pose), block->data());
  m_problem.AddParameterBlock(block->data(), kPoseBlockSize, m_manifold.get());
  return block;
}

void PoseGraphCeres::add_between(PoseBlock* from, PoseBlock* to, const Pose4d& relative_pose) {
  m_problem.AddResidualBlock(AutoDiffBetweenCost::Create(Eigen::Affine3d(relative_pose), relative_pose_weight()),
                             nullptr, from->data(), to->data());
}

bool PoseGraphCeres::valid_index(int index, const char* operation) const {
  if (index >= 0 && static_cast<std::size_t>(index) < m_blocks.size()) return true;
  spdlog::error("PoseGraphCeres::{}: pose index {} is outside the graph of {} poses; ignored", operation, index,
                m_blocks.size());
  return false;
}

// The weight may be read only after a true return. A variance of 0.25 gives a weight of 2 on its
// axis.
bool PoseGraphCeres::valid_variances(const Eigen::Vector3d& variances, Eigen::Matrix3d& weight,
                                     const char* operation) const {
  if (weight_from_variances(variances, weight)) return true;
  spdlog::error("PoseGraphCeres::{}: variances ({}, {}, {}) are not all positive; ignored", operation, variances.x(),
                variances.y(), variances.z());
  return false;
}

int PoseGraphCeres::add_pose_with_odom(const Pose4d& pose) {
  std::unique_ptr<PoseBlock> block = new_block(pose);
  if (m_blocks.empty()) {
    // Relative edges alone would let the whole graph shift and turn freely; holding the first node
    // removes that freedom.
    m_problem.SetParameterBlockConstant(block->data());
  } else {
    PoseBlock* last = m_blocks.back().get();
    // Measured from the last block's current value, so the edge starts without error: unrotated, a
    // last node at x = 2 and a pose at x = 5 give a motion of 3.
    add_between(last, block.get(), (affine_inverse(pose_from_block(*last)) * Eigen::Affine3d(pose)).matrix());
  }
  m_blocks.push_back(std::move(block));
  return static_cast<int>(m_blocks.size()) - 1;
}

int PoseGraphCeres::add_pose(const Pose4d& pose) {
  m_blocks.push_back(new_block(pose));
  return static_cast<int>(m_blocks.size()) - 1;
}

// With both ends held, a solve spreads the gap between poses.back() and end_pose over the links.
// Unrotated poses at x = 0, 1, 2 with end_pose at 2.3 give two edges of 1, and the middle node
// settles at 1.15. A single pose is placed at end_pose; an empty chain adds nothing.
int PoseGraphCeres::add_pose_chain(const PoseQueue& poses, const Pose4d& end_pose) {
  const std::size_t n = poses.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool last_position = i + 1 == n;
    std::unique_ptr<PoseBlock> block = new_block(last_position ? end_pose : poses[i]);
    if (i == 0 || last_position) m_problem.SetParameterBlockConstant(block->data());
    if (i > 0) {
      // The edge keeps the chain's own motion, even where the last block sits
      // at end_pose instead of poses[n - 1].
      PoseBlock* previous = m_blocks.back().get();
      add_between(previous, block.get(), (affine_inverse(pose_from_block(*previous)) * Eigen::Affine3d(poses[i])).matrix());
    }
    m_blocks.push_back(std::move(block));
  }
  return static_cast<int>(m_blocks.size()) - 1;
}

void PoseGraphCeres::add_between_obs(int index0, int index1, const Pose4d& relative_pose,
                                     const PoseVariances6& /*variances*/) {
  if (!valid_index(index0, "add_between_obs") || !valid_index(index1, "add_between_obs")) return;
  if (index0 == index1) {
    spdlog::error("PoseGraphCeres::add_between_obs: an edge from pose {} to itself; ignored", index0);
    return;
  }
  add_between(m_blocks[static_cast<std::size_t>(index0)].get(), m_blocks[static_cast<std::size_t>(index1)].get(),
              relative_pose);
}

void PoseGraphCeres::add_pos_obs(int index, const Eigen::Vector3d& position, const Eigen::Vector3d& variances) {
  Eigen::Matrix3d weight;
  if (!valid_index(index, "add_pos_obs") || !valid_variances(variances, weight, "add_pos_obs")) return;
  m_problem.AddResidualBlock(
      AutoDiffPositionCost::Create(position, weight),
      nullptr, m_blocks[static_cast<std::size_t>(index)]->data());
}

void PoseGraphCeres::add_rot_obs(int index, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& variances) {
  Eigen::Matrix3d weight;
  if (!valid_index(index, "add_rot_obs") || !valid_variances(variances, weight, "add_rot_obs")) return;
  const double norm = rotation.norm();
  // The negated comparison also refuses a NaN norm, which a plain "less than" test would let
  // through.
  if (!(norm >= kMinQuaternionNorm)) {
    spdlog::error("PoseGraphCeres::add_rot_obs: quaternion of norm {} cannot be normalised; ignored", norm);
    return;
  }
  m_problem.AddResidualBlock(
      AutoDiffRotationCost::Create(rotation.normalized(), weight),
      nullptr, m_blocks[static_cast<std::size_t>(index)]->data());
}

// Starts from the values now in the blocks, so a second call continues from the first one's
// result.
void PoseGraphCeres::optimize() {
  if (m_blocks.empty()) return;
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.minimizer_progress_to_stdout = false;
  ceres::Solve(options, &m_problem, &m_summary);
}

Pose4d PoseGraphCeres::get_pose(int index) {
  if (!valid_index(index, "get_pose")) return Pose4d::Identity();
  return pose_from_block(*m_blocks[static_cast<std::size_t>(index)]);
}

// Element i is node i. PoseOptimization relies on this order when it writes poses back by frame or
// pairs them with key numbers.
PoseQueue PoseGraphCeres::get_poses() {
  PoseQueue poses;
  for (const auto& block : m_blocks) poses.push_back(pose_from_block(*block));
  return poses;
}

int PoseGraphCeres::residual_blocks_on(int index) const {
  if (!valid_index(index, "residual_blocks_on")) return 0;
  std::vector<ceres::ResidualBlockId> ids;
  m_problem.GetResidualBlocksForParameterBlock(m_blocks[static_cast<std::size_t>(index)]->data(), &ids);
  return static_cast<int>(ids.size());
}

bool PoseGraphCeres::is_held(int index) const {
  return valid_index(index, "is_held") &&
         m_problem.IsParameterBlockConstant(m_blocks[static_cast<std::size_t>(index)]->data());
}

// Evaluates without moving a node. The values are already weighted, so they are not in metres or
// radians.
std::vector<double> PoseGraphCeres::residuals() {
  std::vector<double> values;
  double cost = 0.0;
  m_problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, &values, nullptr, nullptr);
  return values;
}
