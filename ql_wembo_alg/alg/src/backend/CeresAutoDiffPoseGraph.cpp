/*
 * Builds and solves a least-squares graph of pose blocks, with an optional GNSS transform and GNSS
 * time offset. Each new vertex is chained to the one before it, while edges and priors add further
 * residuals on blocks already present. optimize writes its result into the same memory that the
 * getters read, so vertices can be added and the graph solved again. Both GNSS blocks must be
 * added before an edge that uses them. An edge or prior with a missing vertex or rejected
 * variances is logged and leaves the problem unchanged.
 */
#include "backend/CeresAutoDiffPoseGraph.h"

#include <ceres/product_manifold.h>
#include <spdlog/spdlog.h>

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <cmath>
#include <iostream>

#include "backend/AutoDiffBetweenCost.h"
#include "backend/AutoDiffGpsOffsetCost.h"
#include "backend/AutoDiffGpsPositionCost.h"
#include "backend/AutoDiffGpsTransCost.h"
#include "backend/AutoDiffPositionBetweenCost.h"
#include "backend/AutoDiffPositionCost.h"
#include "backend/AutoDiffRotationCost.h"
#include "backend/pose_block.h"
#include "registration/pose_graph_weights.h"

namespace {

using PoseManifold = ceres::ProductManifold<ceres::EuclideanManifold<3>, ceres::EigenQuaternionManifold>;

}  // namespace

CeresAutoDiffPoseGraph::CeresAutoDiffPoseGraph() : vertex_manifold(new PoseManifold()) {}

CeresAutoDiffPoseGraph::~CeresAutoDiffPoseGraph() {
  std::cout << "deconstruct CeresAutoDiffPoseGraph" << std::endl;
  // The problem owns the manifold only once a block uses it.
  if (vertices.empty()) delete vertex_manifold;
  // Ceres does not own the memory of parameter blocks, so it is released here.
  for (double* block : vertices) delete[] block;
  vertices.clear();
}

// With three vertices the indices 0 to 2 pass; a negative index, or any index in an empty graph,
// is logged under the operation's name.
bool CeresAutoDiffPoseGraph::has_vertex(int i, const char* operation) const {
  if (i >= 0 && i < static_cast<int>(vertices.size())) return true;
  spdlog::warn("pose graph: {} refused, vertex {} does not exist ({} vertices)", operation, i, vertices.size());
  return false;
}

bool CeresAutoDiffPoseGraph::has_vertex_pair(int i, int j, const char* operation) const {
  if (!has_vertex(i, operation) || !has_vertex(j, operation)) return false;
  if (i != j) return true;
  // Ceres aborts the process on a residual that names one parameter block twice.
  spdlog::warn("pose graph: {} refused, the edge names vertex {} at both ends", operation, i);
  return false;
}

int CeresAutoDiffPoseGraph::addVertex(const Eigen::Affine3d& pose) {
  // Each vertex has its own allocation because Ceres identifies a block by its address; values
  // held directly in the growing vector would move.
  double* block = new double[kPoseBlockSize];
  affine_to_pose_block(pose, block);
  problem.AddParameterBlock(block, kPoseBlockSize, vertex_manifold);
  if (vertices.empty()) {
    // Relative edges alone leave the position and heading of the whole graph free, so the first
    // vertex is held as the reference.
    problem.SetParameterBlockConstant(block);
  } else {
    // Measured from the previous vertex's current (possibly optimised) value.
    const Eigen::Affine3d previous = pose_block_to_affine(vertices.back());
    // If optimize moved the previous vertex from x = 4 to x = 5 and pose lies at x = 6 without
    // rotation, the edge measures 1, not 2. The caller must therefore give pose in the frame of
    // the optimised vertices.
    const Eigen::Affine3d relative = previous.inverse(Eigen::Affine) * pose;
    problem.AddResidualBlock(AutoDiffBetweenCost::Create(relative, relative_pose_weight()), nullptr,
                             vertices.back(), block);
  }
  vertices.push_back(block);
  return static_cast<int>(vertices.size()) - 1;
}

void CeresAutoDiffPoseGraph::setFirstVertexFixed() {
  if (!has_vertex(0, "setFirstVertexFixed")) return;
  problem.SetParameterBlockConstant(vertices.front());
}

// relative_pose is the pose of j seen from i, the same direction as in addVertex. No loss function
// is set, so a wrong edge pulls with its full squared error.
void CeresAutoDiffPoseGraph::addEdge(int i, int j, const Eigen::Affine3d& relative_pose) {
  if (!has_vertex_pair(i, j, "addEdge")) return;
  problem.AddResidualBlock(AutoDiffBetweenCost::Create(relative_pose, relative_pose_weight()), nullptr,
                           vertices[i], vertices[j]);
}

// The sign follows the order of the vertices: with i at x = 2 and j at x = 5, a delta of 3 along x
// gives a zero residual.
void CeresAutoDiffPoseGraph::addPositionEdge(int i, int j, const Eigen::Vector3d& delta,
                                             const Eigen::Vector3d& variances) {
  if (!has_vertex_pair(i, j, "addPositionEdge")) return;
  Eigen::Matrix3d weight;
  if (!weight_from_variances(variances, weight)) {
    spdlog::warn("pose graph: addPositionEdge refused, variances must be positive");
    return;
  }
  problem.AddResidualBlock(AutoDiffPositionBetweenCost::Create(delta, weight), nullptr, vertices[i], vertices[j]);
}

void CeresAutoDiffPoseGraph::addPositionPrior(int i, const Eigen::Vector3d& position,
                                              const Eigen::Vector3d& variances) {
  if (!has_vertex(i, "addPositionPrior")) return;
  Eigen::Matrix3d weight;
  if (!weight_from_variances(variances, weight)) {
    spdlog::warn("pose graph: addPositionPrior refused, variances must be positive");
    return;
  }
  problem.AddResidualBlock(AutoDiffPositionCost::Create(position, weight), nullptr, vertices[i]);
}

void CeresAutoDiffPoseGraph::addRotationPrior(int i, const Eigen::Quaterniond& rotation,
                                              const Eigen::Vector3d& variances) {
  if (!has_vertex(i, "addRotationPrior")) return;
  Eigen::Matrix3d weight;
  if (!weight_from_variances(variances, weight)) {
    spdlog::warn("pose graph: addRotationPrior refused, variances must be positive");
    return;
  }
  problem.AddResidualBlock(AutoDiffRotationCost::Create(rotation, weight), nullptr, vertices[i]);
}

void CeresAutoDiffPoseGraph::addGpsPositionEdge(int i, const Eigen::Vector3d& gnss_position,
                                                const Eigen::Vector3d& gnss_velocity, double angle_deg,
                                                const Eigen::Vector3d& offset_body,
                                                const Eigen::Matrix3d& rotation_mount,
                                                const Eigen::Vector3d& offset_mount,
                                                const Eigen::Vector3d& variances) {
  if (!has_vertex(i, "addGpsPositionEdge")) return;
  // Without this check Ceres would register the transform block itself from the residual, without
  // the manifold that keeps its quaternion at unit length.
  if (!gps_trans_added || !gps_offset_added) {
    spdlog::warn("pose graph: addGpsPositionEdge refused, the GNSS transform and time offset are not in the graph");
    return;
  }
  Eigen::Matrix3d weight;
  if (!weight_from_variances(variances, weight)) {
    spdlog::warn("pose graph: addGpsPositionEdge refused, variances must be positive");
    return;
  }
  problem.AddResidualBlock(AutoDiffGpsPositionCost::Create(gnss_position, gnss_velocity, angle_deg, offset_body,
                                                           rotation_mount, offset_mount, weight),
                           nullptr, vertices[i], gps_trans, &gps_offset);
}

void CeresAutoDiffPoseGraph::addGpsTrans(const Eigen::Affine3d& gnss_to_map) {
  if (gps_trans_added) {
    // A second prior would point at the same copy, which must stay unchanged.
    spdlog::warn("pose graph: addGpsTrans refused, the GNSS transform is already in the graph");
    return;
  }
  affine_to_pose_block(gnss_to_map, gps_trans);
  // The block gets its own manifold: vertex_manifold would pass to the problem even with no vertex
  // added, and the destructor would then delete it a second time.
  problem.AddParameterBlock(gps_trans, kPoseBlockSize, new PoseManifold());
  // The barrier keeps a pointer to its reference, so it needs a copy that stays put while optimize
  // changes gps_trans.
  std::copy(gps_trans, gps_trans + kPoseBlockSize, gps_trans_prior);
  problem.AddResidualBlock(AutoDiffGpsTransCost::Create(gps_trans_prior), nullptr, gps_trans);
  gps_trans_added = true;
}

// Points at the live block, so the values behind the pointer change with each optimize.
const double* CeresAutoDiffPoseGraph::getGpsTrans() const { return gps_trans; }

void CeresAutoDiffPoseGraph::setGpsTransFixed() {
  if (!gps_trans_added) {
    spdlog::warn("pose graph: setGpsTransFixed refused, the GNSS transform is not in the graph");
    return;
  }
  problem.SetParameterBlockConstant(gps_trans);
}

void CeresAutoDiffPoseGraph::addGpsOffset(const double* offset_s) {
  if (offset_s == nullptr) {
    spdlog::warn("pose graph: addGpsOffset refused, no value given");
    return;
  }
  if (gps_offset_added) {
    spdlog::warn("pose graph: addGpsOffset refused, the GNSS time offset is already in the graph");
    return;
  }
  gps_offset = *offset_s;
  problem.AddParameterBlock(&gps_offset, 1);
  gps_offset_prior = gps_offset;
  // The residual is 0.1 at the starting offset and about 0.74 once the offset has moved by 0.1,
  // from exp(200 * 0.01) / 10.
  problem.AddResidualBlock(AutoDiffGpsOffsetCost::Create(gps_offset_prior), nullptr, &gps_offset);
  gps_offset_added = true;
}

double CeresAutoDiffPoseGraph::getGpsOffset() const { return gps_offset; }

void CeresAutoDiffPoseGraph::setGpsOffsetFixed() {
  if (!gps_offset_added) {
    spdlog::warn("pose graph: setGpsOffsetFixed refused, the GNSS time offset is not in the graph");
    return;
  }
  problem.SetParameterBlockConstant(&gps_offset);
}

// Changes the free blocks in place and keeps the solver's report in summary; nothing is returned,
// so a failed solve shows only there.
void CeresAutoDiffPoseGraph::optimize() {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.minimizer_progress_to_stdout = false;
  ceres::Solve(options, &problem, &summary);
}

// A missing index gives the identity and a warning, so a caller that must tell this from a real
// pose has to check the index first.
Eigen::Affine3d CeresAutoDiffPoseGraph::getVertex(int i) const {
  if (!has_vertex(i, "getVertex")) return Eigen::Affine3d::Identity();
  return pose_block_to_affine(vertices[i]);
}

// Returns copies in index order, empty for an empty graph; a later optimize does not change them.
std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> CeresAutoDiffPoseGraph::getAllVertices()
    const {
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> poses;
  poses.reserve(vertices.size());
  for (const double* block : vertices) poses.push_back(pose_block_to_affine(block));
  return poses;
}
