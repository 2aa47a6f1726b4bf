// The registration chain of a breakpoint: key points and pairs from the
// preparation step, GROR on them, then the point-to-plane refinement, on a
// scene of boxes seen from two poses; and the coarse step on two scans of one
// street place.
#include "GrorScanSupport.h"

#include "mapmerge_opt/GRORInitialAlignment.h"
#include "pipeline/GrorAlign.h"
#include "ql_gror_alg/grorPreparation.h"
#include "ql_gror_testkit/BoxScene.h"
#include "registration/point2plane_icp.h"

#include <pcl/common/io.h>
#include <pcl/filters/voxel_grid.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace {

using gror_test::Cloud;

// The voxel grid replaces the points of each 0.1 m cell by their centroid. The copy then fills
// only the shared x, y and z fields, so the intensity stays at its default of 0.
pcl::PointCloud<pcl::PointXYZI> thinnedWithIntensity(const Cloud& cloud) {
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(cloud.makeShared());
  grid.setLeafSize(0.1f, 0.1f, 0.1f);
  Cloud thinned;
  grid.filter(thinned);
  pcl::PointCloud<pcl::PointXYZI> out;
  pcl::copyPointCloud(thinned, out);
  return out;
}

// The transpose of a rotation is its inverse, so the product is the turn left between a and b. Its
// angle is in radians: 0.03 is about 1.7 degrees.
double rotationError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  return Eigen::AngleAxisd(a.block<3, 3>(0, 0).transpose() * b.block<3, 3>(0, 0)).angle();
}

TEST(GrorRegistrationChain, BoxSceneIsAlignedCoarselyThenFinely) {
  Eigen::Affine3f pose = Eigen::Affine3f::Identity();
  pose.linear() = Eigen::AngleAxisf(2.4f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  pose.translation() = Eigen::Vector3f(-4.0f, 6.0f, 0.3f);
  const Eigen::Matrix4d truth = pose.matrix().cast<double>();

  const Cloud::Ptr source(new Cloud(gror_test::boxScene()));
  // The target is the source moved by the pose, so the truth maps source to target, the direction
  // in which both steps report their result.
  const Cloud::Ptr target = gror_test::transformed(*source, pose.matrix());
  Cloud::Ptr source_thinned(new Cloud), target_thinned(new Cloud), source_keys(new Cloud), target_keys(new Cloud);
  pcl::CorrespondencesPtr pairs(new pcl::Correspondences);
  double resolution = 0.1;
  grorPreparation(source, target, source_thinned, target_thinned, source_keys, target_keys, pairs, resolution, 5);
  // Stops here because GROR returns the identity for an empty list, which would only show up later
  // as a bad alignment.
  ASSERT_FALSE(pairs->empty());

  pcl::registration::GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float> gror;
  // The pairs index the key point clouds, so GROR must get these and not the full or thinned ones.
  gror.setInputSource(source_keys);
  gror.setInputTarget(target_keys);
  gror.setInputCorrespondences(pairs);
  gror.setResolution(static_cast<float>(resolution));
  gror.setOptimalSelectionNumber(800);
  gror.setNumberOfThreads(1);
  Cloud aligned;
  // The output cloud is just the untransformed source and the guess is ignored; the result has to
  // be read from the final transformation.
  gror.align(aligned, Eigen::Matrix4f::Identity());
  const Eigen::Matrix4d coarse = gror.getFinalTransformation().cast<double>();
  EXPECT_LT((coarse.block<3, 1>(0, 3) - truth.block<3, 1>(0, 3)).norm(), 0.2) << coarse;
  EXPECT_LT(rotationError(coarse, truth), 0.03) << coarse;

  // The refinement starts from the coarse result and works on the whole thinned scene instead of
  // the key points. Its limits below are ten times tighter.
  const Eigen::Matrix4d fine =
      point2plane_icp_refine(thinnedWithIntensity(*source), thinnedWithIntensity(*target), coarse);
  EXPECT_LT((fine.block<3, 1>(0, 3) - truth.block<3, 1>(0, 3)).norm(), 0.02) << fine;
  EXPECT_LT(rotationError(fine, truth), 0.003) << fine;
}

// Two scans of one place: the device at (x, y) heading yaw_deg, then moved
// 2 m towards move_deg (in its own frame) and turned by turn_deg.
struct ScanPair {
  const char* name;
  std::uint64_t seed;
  double x, y, yaw_deg, move_deg, turn_deg;
};

TEST(GrorRegistrationChain, TwoScansOfOneStreetPlaceAreAlignedCoarsely) {
  const ScanPair pairs[] = {
      {"ahead, turned left", 1, 40.0, -1.5, 0.0, 0.0, 30.0},
      {"sideways, turned right", 2, 75.0, 1.0, 180.0, 90.0, -30.0},
      {"back, turned left", 3, 110.0, 0.0, 10.0, 200.0, 30.0},
  };
  for (const ScanPair& c : pairs) {
    SCOPED_TRACE(c.name);
    const auto scene = gror_scan::streetScene(c.seed);
    const Eigen::Isometry3d first = gror_scan::devicePose(c.x, c.y, c.yaw_deg);
    Eigen::Isometry3d step = Eigen::Isometry3d::Identity();
    // Eigen's translate and rotate multiply on the right, so the move comes first and stays in the
    // first device's frame. In the other order a move of (2, 0) with a 30 degree turn would end at
    // about (1.73, 1).
    step.translate(2.0 * Eigen::Vector3d(std::cos(c.move_deg * gror_scan::kDeg), std::sin(c.move_deg * gror_scan::kDeg), 0.0));
    step.rotate(Eigen::AngleAxisd(c.turn_deg * gror_scan::kDeg, Eigen::Vector3d::UnitZ()));
    const Eigen::Isometry3d second = first * step;
    // The last arguments are 2 and 3, 4 and 5, then 6 and 7, so no two scans share one.
    const Cloud::Ptr target = gror_scan::scanAt(*scene, first, 2 * c.seed);
    const Cloud::Ptr source = gror_scan::scanAt(*scene, second, 2 * c.seed + 1);

    // A point p seen from the second pose lies at step * p in the first pose's frame, because
    // second = first * step. The truth therefore doesn't depend on where the device stands in the
    // street.
    const Eigen::Matrix4d truth = step.matrix();
    const Eigen::Matrix4d coarse = mapmerge::gror_align(source, target);
    const auto [metres, degrees] = gror_scan::transformError(coarse, truth);
    // Every case moves 2 m and turns 30 degrees, so an identity result would fail both limits.
    EXPECT_LT(metres, 0.3) << coarse;
    EXPECT_LT(degrees, 2.0) << coarse;
  }
}

}  // namespace
