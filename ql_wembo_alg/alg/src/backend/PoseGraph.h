// Pose-graph interface of the SLAM library: 6-degree-of-freedom vertices with
// relative-pose edges, position and rotation priors, and GNSS constraints
// through a GNSS-to-map transform and a GNSS time offset. Poses map body
// coordinates into map coordinates. A graph is used by one thread only.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>
#include <vector>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT PoseGraph {
 public:
  virtual ~PoseGraph() = default;

  // Appends a vertex and, from the second vertex on, an odometry edge from the
  // previous vertex; returns the new vertex's index.
  virtual int addVertex(const Eigen::Affine3d& pose) = 0;
  virtual void setFirstVertexFixed() = 0;
  // relative_pose: vertex j seen from vertex i (T_i^-1 T_j).
  virtual void addEdge(int i, int j, const Eigen::Affine3d& relative_pose) = 0;
  // t_j - t_i in map axes should equal delta.
  virtual void addPositionEdge(int i, int j, const Eigen::Vector3d& delta, const Eigen::Vector3d& variances) = 0;
  virtual void addPositionPrior(int i, const Eigen::Vector3d& position, const Eigen::Vector3d& variances) = 0;
  virtual void addRotationPrior(int i, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& variances) = 0;
  virtual void addGpsPositionEdge(int i, const Eigen::Vector3d& gnss_position, const Eigen::Vector3d& gnss_velocity,
                                  double angle_deg, const Eigen::Vector3d& offset_body,
                                  const Eigen::Matrix3d& rotation_mount, const Eigen::Vector3d& offset_mount,
                                  const Eigen::Vector3d& variances) = 0;
  virtual void addGpsTrans(const Eigen::Affine3d& gnss_to_map) = 0;
  // The 7 current values of the GNSS transform (tx, ty, tz, qx, qy, qz, qw).
  virtual const double* getGpsTrans() const = 0;
  virtual void setGpsTransFixed() = 0;
  virtual void addGpsOffset(const double* offset_s) = 0;
  virtual double getGpsOffset() const = 0;
  virtual void setGpsOffsetFixed() = 0;
  virtual void optimize() = 0;
  virtual Eigen::Affine3d getVertex(int i) const = 0;
  virtual std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> getAllVertices() const = 0;
};
