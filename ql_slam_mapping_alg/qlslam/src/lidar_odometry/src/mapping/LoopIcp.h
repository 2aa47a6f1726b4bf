#pragma once
// The registration that checks a loop candidate: the local map around the
// newest key frame (the source) is aligned point to point onto the local map
// around the candidate (the target). Each source point is matched to its
// projection onto a plane through its target neighbours, or to the
// neighbours' centroid where they are not planar; a match is kept when the
// point's normal agrees with the neighbourhood or the point lies close to it.
// Residuals are damped before they are summed; each iteration takes one
// closed-form rigid step (centroids and an SVD). The result is the mean
// damped residual (or 1.0), with a convergence flag.
#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

struct LoopIcpParams {
  std::int32_t maxIterations = 0;
  // After more than 20 iterations, a mean residual below this converges.
  float convergenceResidual = 0.0f;
  // A source point is used only when the mean squared distance to its
  // target neighbours is at most this.
  float maxNeighbourDistance = 0.0f;
  float maxNormalAngle = 0.0f;  // degrees
  // Target neighbours per source point; below 7 no neighbourhood is planar
  // (the plane fit takes the seven nearest).
  std::int32_t neighbourCount = 0;
  // A match whose normals disagree is kept within this distance.
  float maxPlaneDistance = 0.0f;
  // A smaller change of the mean residual counts as no change.
  float transformationEpsilon = 0.0f;
  // Largest ratio of source points to matches.
  float matchRatioThreshold = 0.0f;
  // After more than 10 iterations, a mean residual above this fails.
  float maxResidual = 0.0f;
  float maxCentroidAngle = 0.0f;  // degrees
  float smallSceneSpread = 0.0f;
  // Smallest ratio of matches to direction rejections.
  float minMatchesPerRejection = 0.0f;
  bool smallScene = false;
};

// What one correspondence step found: the matched pairs (entry k of source
// and target belong together), their damped residuals, the direction
// rejections, the mean residual v and the spread u.
struct QLSLAM_MAPPER_EXPORT LoopMatches {
  pcl::PointCloud<pcl::PointXYZI> source;
  pcl::PointCloud<pcl::PointXYZI> target;
  std::vector<float> residuals;
  std::int64_t rejections = 0;
  float mean = 0.0f;
  float spread = 1.0f;

  // mean and spread from the residuals and the rejections: fewer than 100
  // matches give the spread 1.0; so does a match count too small for the
  // rejections.
  void summarise(const LoopIcpParams& params);
};

class QLSLAM_MAPPER_EXPORT LoopIcp {
 public:
  using Cloud = pcl::PointCloud<pcl::PointXYZI>;

  LoopIcp();
  virtual ~LoopIcp();
  LoopIcp(const LoopIcp&) = delete;
  LoopIcp& operator=(const LoopIcp&) = delete;

  void setParams(const LoopIcpParams& params);
  // Kept by pointer and never modified.
  void setInputSource(Cloud::ConstPtr cloud);
  void setInputTarget(Cloud::ConstPtr cloud);
  // T is set to identity first and receives every step applied (source to
  // target). Returns the last mean residual when the alignment stopped by
  // convergence or at the iteration limit and that residual is positive,
  // else 1.0; every failure returns 1.0.
  float align(Eigen::Matrix4f& T);
  bool get_icpConvergenceFlag() const { return converged; }
  // Iterations of the last align (0 when none ran).
  int iterationCount() const { return iterations; }

  // One correspondence step of the source with normals against the target
  // (the search over the target is built by align).
  virtual LoopMatches correspondenceStep(const pcl::PointCloud<pcl::PointNormal>& source);
  // The rigid motion that takes A onto B (pairs by index): centroids, the
  // cross-covariance and a full SVD, the reflection turned into a rotation.
  static Eigen::Matrix4f rigidStep(const Cloud& a, const Cloud& b);
  // Degrees between two vectors, each normalised when not zero.
  static float angleDegrees(const Eigen::Vector3f& a, const Eigen::Vector3f& b);

 protected:
  LoopIcpParams settings;
  Cloud::ConstPtr source;
  Cloud::ConstPtr target;
  float fitness = 0.0f;
  bool converged = false;

 private:
  struct Search;
  std::unique_ptr<Search> search;
  int iterations = 0;
};

}  // namespace ql::qlslam_mapper
