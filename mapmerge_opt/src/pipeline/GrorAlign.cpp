/*
 * Computes a coarse rigid transform between two clouds in two stages: preparation fills thinned
 * clouds, key points and candidate correspondences, then GROR works from the key points and
 * correspondences alone, starting at the identity.
 */
#include "pipeline/GrorAlign.h"

#include "mapmerge_opt/GRORInitialAlignment.h"
#include "ql_gror_alg/grorPreparation.h"

namespace mapmerge {

namespace {

constexpr double kGrorResolution_m = 0.1;
constexpr int kGrorCorrespondences = 5;
constexpr int kGrorSelection = 800;

}  // namespace

Eigen::Matrix4d gror_align(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                           const pcl::PointCloud<pcl::PointXYZ>::Ptr& target) {
  using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;
  XyzCloud::Ptr source_thinned(new XyzCloud), target_thinned(new XyzCloud);
  XyzCloud::Ptr source_keys(new XyzCloud), target_keys(new XyzCloud);
  pcl::CorrespondencesPtr correspondences(new pcl::Correspondences);
  double resolution = kGrorResolution_m;
  grorPreparation(source, target, source_thinned, target_thinned, source_keys, target_keys, correspondences,
                  resolution, kGrorCorrespondences);
  if (source_keys->empty() || target_keys->empty()) return Eigen::Matrix4d::Identity();
  pcl::registration::GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float> gror;
  gror.setInputSource(source_keys);
  gror.setInputTarget(target_keys);
  // The pairs are indices into the two key clouds set above, so all three must come from the same
  // preparation.
  gror.setInputCorrespondences(correspondences);
  gror.setOptimalSelectionNumber(kGrorSelection);
  gror.setResolution(static_cast<float>(kGrorResolution_m));
  gror.setNumberOfThreads(1);
  XyzCloud aligned;
  // The moved key points in aligned are discarded; the float transform is read back below and
  // widened for the caller.
  gror.align(aligned, Eigen::Matrix4f::Identity());
  return gror.getFinalTransformation().cast<double>();
}

}  // namespace mapmerge
