// The pose graph as a Ceres least-squares problem over 7-double pose blocks
// (translation, then quaternion x, y, z, w) on the manifold R^3 x unit
// quaternions. The first vertex is held constant. No residual has a loss
// function. Calls that name a vertex or a GNSS block the graph does not hold,
// and edges from a vertex to itself, are refused and logged instead of
// reaching the solver, which would abort.
#pragma once

#include <ceres/manifold.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include "backend/PoseGraph.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT CeresAutoDiffPoseGraph : public PoseGraph {
 public:
  CeresAutoDiffPoseGraph();
  // Writes "deconstruct CeresAutoDiffPoseGraph" to standard output.
  ~CeresAutoDiffPoseGraph() override;
  CeresAutoDiffPoseGraph(const CeresAutoDiffPoseGraph&) = delete;
  CeresAutoDiffPoseGraph& operator=(const CeresAutoDiffPoseGraph&) = delete;

  int addVertex(const Eigen::Affine3d& pose) override;
  void setFirstVertexFixed() override;
  void addEdge(int i, int j, const Eigen::Affine3d& relative_pose) override;
  void addPositionEdge(int i, int j, const Eigen::Vector3d& delta, const Eigen::Vector3d& variances) override;
  void addPositionPrior(int i, const Eigen::Vector3d& position, const Eigen::Vector3d& variances) override;
  void addRotationPrior(int i, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& variances) override;
  void addGpsPositionEdge(int i, const Eigen::Vector3d& gnss_position, const Eigen::Vector3d& gnss_velocity,
                          double angle_deg, const Eigen::Vector3d& offset_body, const Eigen::Matrix3d& rotation_mount,
                          const Eigen::Vector3d& offset_mount, const Eigen::Vector3d& variances) override;
  void addGpsTrans(const Eigen::Affine3d& gnss_to_map) override;
  const double* getGpsTrans() const override;
  void setGpsTransFixed() override;
  void addGpsOffset(const double* offset_s) override;
  double getGpsOffset() const override;
  void setGpsOffsetFixed() override;
  void optimize() override;
  Eigen::Affine3d getVertex(int i) const override;
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> getAllVertices() const override;

 private:
  bool has_vertex(int i, const char* operation) const;
  // Both ends exist and differ.
  bool has_vertex_pair(int i, int j, const char* operation) const;

  ceres::Problem problem;
  ceres::Solver::Summary summary;
  // Shared by every vertex block; owned by the problem once a vertex exists.
  ceres::Manifold* vertex_manifold;
  std::vector<double*> vertices;
  double gps_trans[7] = {0, 0, 0, 0, 0, 0, 1};
  double gps_trans_prior[7] = {0, 0, 0, 0, 0, 0, 1};
  double gps_offset = 0.0;
  double gps_offset_prior = 0.0;
  bool gps_trans_added = false;
  bool gps_offset_added = false;
};
