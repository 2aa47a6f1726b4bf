/*
 * Finds straight line segments in a point cloud seen along one coordinate axis and appends each as
 * six floats, its two end points. The cloud is thinned, cleaned of outliers, moved so that its
 * first point is the origin, and flattened onto a plane. Region growing then removes patches that
 * are not long and narrow, and repeated line fits peel one line after another off the rest. Each
 * line's points are split into dense clusters, which are refitted and measured. The origin and the
 * middle of the extent along the viewing axis travel with the data, because they turn measured
 * segments back into input coordinates.
 */
#include "ql_pc_alg/PCA_Detector.h"

#include <cmath>

#include <Eigen/Geometry>
#include <pcl/ModelCoefficients.h>
#include <pcl/PCLPointCloud2.h>
#include <pcl/common/common.h>
#include <pcl/conversions.h>
#include <pcl/features/moment_of_inertia_estimation.h>
#include <pcl/features/normal_3d.h>
#include <pcl/filters/extract_indices.h>
#include <pcl/filters/project_inliers.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/region_growing.h>
#include <pcl/segmentation/sac_segmentation.h>

#include "PcaDetectorSteps.h"

namespace pca_detector {

// The branches leave gaps that fall through to n / 2000: 400,000 points give 200, exactly 300,000
// give 150, and 1,000,000 give 500, which is not above the cap, while 1,200,000 give 400.
int minRegionSize(int n) {
  const float m = static_cast<float>(n) / 1000.0f;
  if (m < 300.0f) return 100;
  if (m > 300.0f && m < 500.0f) return 200;
  const int size = n / 2000;
  return size > 500 ? 400 : size;
}

namespace {

// Oriented box of the points (all, or those of `indices`): corners in the
// box frame (x along the major axis), position and rotation.
struct Box {
  pcl::PointXYZ min, max, position;
  Eigen::Matrix3f rotation;
};

// A null `indices` measures the whole cloud. The list is copied because PCL wants a shared pointer
// it can hold. The corners are relative to the box position, so a caller must rotate and then
// translate them.
Box orientedBox(const Cloud::ConstPtr& cloud, const pcl::Indices* indices) {
  pcl::MomentOfInertiaEstimation<pcl::PointXYZ> moments;
  moments.setInputCloud(cloud);
  if (indices) moments.setIndices(pcl::IndicesConstPtr(new pcl::Indices(*indices)));
  moments.compute();
  Box b;
  moments.getOBB(b.min, b.max, b.position, b.rotation);
  return b;
}

// Keeps the listed points, or all the others when `negative` is set. The result is a new cloud, so
// a caller may assign it to the variable it passed in.
Cloud::Ptr extract(const Cloud::ConstPtr& cloud, const pcl::PointIndices::Ptr& indices, bool negative) {
  pcl::ExtractIndices<pcl::PointXYZ> ex;
  ex.setInputCloud(cloud);
  ex.setIndices(indices);
  ex.setNegative(negative);
  Cloud::Ptr out(new Cloud);
  ex.filter(*out);
  return out;
}

}  // namespace

// The returned indices refer to `projected`. Points that no region claimed are not listed, so they
// stay available to the line stage.
pcl::Indices discardedRegionPoints(const Cloud::ConstPtr& projected, const std::vector<pcl::PointIndices>& regions) {
  pcl::Indices discarded;
  for (const pcl::PointIndices& region : regions) {
    const Box b = orientedBox(projected, &region.indices);
    const float major = b.max.x - b.min.x;
    const float middle = b.max.y - b.min.y;
    // A strip 3 m by 0.1 m is kept; a patch 3 m by 0.5 m is too wide and a speck 0.15 m long is
    // too short, so both are listed.
    if (middle > 0.2f || major < 0.2f) discarded.insert(discarded.end(), region.indices.begin(), region.indices.end());
  }
  return discarded;
}

std::vector<pcl::Indices> densityClusters(const Cloud::ConstPtr& cloud, double r, int k) {
  std::vector<pcl::Indices> clusters;
  if (cloud->empty()) return clusters;
  pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
  tree.setInputCloud(cloud);
  std::vector<bool> visited(cloud->size(), false);
  pcl::Indices found;
  std::vector<float> distances;
  for (std::size_t seed = 0; seed < cloud->size(); ++seed) {
    if (visited[seed]) continue;
    // The seed is not marked visited here, which lets a later cluster still take it in as a border
    // point. The search finds the point itself too, so k = 5 means four neighbours.
    if (tree.radiusSearch(static_cast<pcl::index_t>(seed), r, found, distances) < k) continue;
    pcl::Indices cluster{static_cast<pcl::index_t>(seed)};
    visited[seed] = true;
    // The cluster doubles as its own work queue: points appended below are visited by this same
    // loop. It goes by index because push_back may move the storage.
    for (std::size_t m = 0; m < cluster.size(); ++m) {
      // A point with too few neighbours stays in the cluster but does not extend it, so sparse
      // bridges do not join two dense groups.
      if (tree.radiusSearch(cluster[m], r, found, distances) < k) continue;
      for (const pcl::index_t f : found) {
        if (visited[static_cast<std::size_t>(f)]) continue;
        // Marking on insertion, not on expansion, keeps a point from being queued twice or landing
        // in two clusters.
        visited[static_cast<std::size_t>(f)] = true;
        cluster.push_back(f);
      }
    }
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

std::vector<float> segmentOf(const Cloud::ConstPtr& inliers, const Eigen::Vector3f& origin, int axis, float axisMiddle) {
  const Box b = orientedBox(inliers, nullptr);
  const Eigen::Quaternionf q(b.rotation);
  const Eigen::Vector3f position = b.position.getVector3fMap();
  // The end lies on the box's centre line, with y and z of 0 in the box frame. Rotation and
  // position lead back to the working frame, and the origin to input coordinates.
  Eigen::Vector3f p1 = q * Eigen::Vector3f(b.min.x, 0.0f, 0.0f) + position + origin;
  Eigen::Vector3f p2 = q * Eigen::Vector3f(b.max.x, 0.0f, 0.0f) + position + origin;
  // The flattened cloud has no extent along this axis, so the value there would merely be the
  // origin's. axisMiddle is already in input coordinates and must be set after the origin is
  // added.
  p1[axis] = axisMiddle;
  p2[axis] = axisMiddle;
  return {p1.x(), p1.y(), p1.z(), p2.x(), p2.y(), p2.z()};
}

// True means that some cluster was large enough, not that a segment was appended: a cluster whose
// second fit finds fewer than 50 points adds nothing.
bool measureClusters(const Cloud::ConstPtr& inliers, const std::vector<pcl::Indices>& clusters,
                     const Eigen::Vector3f& origin, int axis, float axisMiddle, std::vector<std::vector<float>>& out) {
  std::vector<Cloud::Ptr> lines;
  for (const pcl::Indices& cluster : clusters) {
    if (cluster.size() <= 100) continue;
    Cloud::Ptr line(new Cloud);
    pcl::copyPointCloud(*inliers, cluster, *line);
    lines.push_back(line);
  }
  if (lines.empty()) return false;
  for (const Cloud::Ptr& line : lines) {
    pcl::SACSegmentation<pcl::PointXYZ> fit;
    fit.setOptimizeCoefficients(true);
    fit.setModelType(pcl::SACMODEL_LINE);
    fit.setMethodType(pcl::SAC_RANSAC);
    // Five times tighter than the caller's 0.05, so that points beside the line do not widen or
    // tilt the measured box.
    fit.setDistanceThreshold(0.01);
    fit.setMaxIterations(500);
    fit.setInputCloud(line);
    pcl::PointIndices::Ptr fitted(new pcl::PointIndices);
    pcl::ModelCoefficients coefficients;
    fit.segment(*fitted, coefficients);
    const Cloud::Ptr straight = extract(line, fitted, false);
    if (straight->size() >= 50) out.push_back(segmentOf(straight, origin, axis, axisMiddle));
  }
  return true;
}

}  // namespace pca_detector

// The cloud is taken by value because its is_dense flag may be changed below. Segments are
// appended to `out`, which is never cleared.
bool PCA_Detector(pcl::PointCloud<pcl::PointXYZ> cloud, int axisType, std::vector<std::vector<float>>& out) {
  using pca_detector::Cloud;
  int axis = -1;
  Eigen::Vector3f axisVector = Eigen::Vector3f::Zero();
  // The viewing axis is z for 0, y for 2 and x for 4.
  switch (axisType) {
    case 0: axis = 2; break;
    case 2: axis = 1; break;
    case 4: axis = 0; break;
    default: return false;  // no projection plane
  }
  axisVector[axis] = 1.0f;

  // PCL skips non-finite points only in clouds that say they may hold some.
  bool anyFinite = false;
  for (const pcl::PointXYZ& p : cloud.points) {
    if (pcl::isFinite(p))
      anyFinite = true;
    else
      cloud.is_dense = false;
  }
  // Without a finite point there is no extent to take a middle from.
  if (!anyFinite) return false;

  Eigen::Vector4f minPt, maxPt;
  // The extent is taken before thinning and outlier removal, so it covers every finite input
  // point: heights from 0 to 3 give a middle of 1.5.
  pcl::getMinMax3D(cloud, minPt, maxPt);
  const float axisMiddle = (minPt[axis] + maxPt[axis]) / 2.0f;

  pcl::PCLPointCloud2::Ptr blob(new pcl::PCLPointCloud2);
  pcl::toPCLPointCloud2(cloud, *blob);
  pcl::VoxelGrid<pcl::PCLPointCloud2> voxels;
  voxels.setInputCloud(blob);
  voxels.setLeafSize(0.05f, 0.05f, 0.01f);
  pcl::PCLPointCloud2 down;
  voxels.filter(down);
  Cloud::Ptr filtered(new Cloud);
  pcl::fromPCLPointCloud2(down, *filtered);
  // The outlier filter compares each point with 50 neighbours, which a smaller cloud cannot
  // supply.
  if (filtered->size() >= 50) {
    pcl::StatisticalOutlierRemoval<pcl::PointXYZ> sor;
    sor.setInputCloud(filtered);
    sor.setMeanK(50);
    sor.setStddevMulThresh(1.0);
    Cloud::Ptr kept(new Cloud);
    sor.filter(*kept);
    filtered = kept;
  }
  if (filtered->empty()) return false;

  // Working near zero keeps the single-precision products in the covariance and fitting steps
  // accurate when input coordinates are large.
  const Eigen::Vector3f origin = (*filtered)[0].getVector3fMap();
  Cloud::Ptr working(new Cloud(*filtered));
  for (pcl::PointXYZ& p : working->points) p.getVector3fMap() -= origin;
  const int n = static_cast<int>(working->size());

  // Region stage.
  pcl::search::KdTree<pcl::PointXYZ>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZ>);
  pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
  {
    // Normals come from the cloud before it is flattened; on the flat cloud they would all point
    // along the viewing axis and could not separate regions.
    pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> estimation;
    estimation.setInputCloud(working);
    estimation.setSearchMethod(tree);
    estimation.setKSearch(20);
    estimation.compute(*normals);
  }
  Cloud::Ptr projected(new Cloud);
  {
    pcl::ModelCoefficients::Ptr plane(new pcl::ModelCoefficients);
    plane->values = {axisVector.x(), axisVector.y(), axisVector.z(), 0.0f};
    pcl::ProjectInliers<pcl::PointXYZ> projection;
    projection.setModelType(pcl::SACMODEL_PLANE);
    projection.setInputCloud(working);
    projection.setModelCoefficients(plane);
    projection.filter(*projected);
  }
  std::vector<pcl::PointIndices> regions;
  {
    pcl::search::KdTree<pcl::PointXYZ>::Ptr projectedTree(new pcl::search::KdTree<pcl::PointXYZ>);
    pcl::RegionGrowing<pcl::PointXYZ, pcl::Normal> growing;
    growing.setMinClusterSize(pca_detector::minRegionSize(n));
    growing.setMaxClusterSize(n);
    growing.setSearchMethod(projectedTree);
    growing.setNumberOfNeighbours(20);
    growing.setInputCloud(projected);
    // Normal i must describe point i. That holds because the projection moves the points without
    // dropping or reordering them.
    growing.setInputNormals(normals);
    // The angle is in radians, about 5 degrees between neighbouring normals.
    growing.setSmoothnessThreshold(0.08726646f);
    growing.setCurvatureThreshold(0.4f);
    growing.extract(regions);
  }
  if (regions.empty()) return false;
  pcl::PointIndices::Ptr discarded(new pcl::PointIndices);
  discarded->indices = pca_detector::discardedRegionPoints(projected, regions);
  Cloud::Ptr remaining = pca_detector::extract(projected, discarded, true);

  // Line stage: every pass removes at least 50 points, so it ends.
  while (remaining->size() > 200) {
    // Normals are recomputed in every pass, since they must match `remaining` in size and order
    // and that cloud has just shrunk.
    pcl::PointCloud<pcl::Normal>::Ptr lineNormals(new pcl::PointCloud<pcl::Normal>);
    {
      pcl::search::KdTree<pcl::PointXYZ>::Ptr remainingTree(new pcl::search::KdTree<pcl::PointXYZ>);
      pcl::NormalEstimation<pcl::PointXYZ, pcl::Normal> estimation;
      estimation.setInputCloud(remaining);
      estimation.setSearchMethod(remainingTree);
      estimation.setRadiusSearch(0.05);
      estimation.compute(*lineNormals);
    }
    pcl::SACSegmentationFromNormals<pcl::PointXYZ, pcl::Normal> fit;
    fit.setOptimizeCoefficients(true);
    fit.setModelType(pcl::SACMODEL_LINE);
    fit.setMethodType(pcl::SAC_RANSAC);
    fit.setNormalDistanceWeight(0.1);
    fit.setDistanceThreshold(0.05);
    fit.setMaxIterations(500);
    fit.setInputCloud(remaining);
    fit.setInputNormals(lineNormals);
    pcl::PointIndices::Ptr inlierIndices(new pcl::PointIndices);
    pcl::ModelCoefficients coefficients;
    fit.segment(*inlierIndices, coefficients);
    // Stopping here is what guarantees that a continuing pass removes at least 50 points.
    if (inlierIndices->indices.size() < 50) break;
    // The inliers must be copied out before `remaining` is replaced, because the indices refer to
    // the old cloud.
    const Cloud::Ptr inliers = pca_detector::extract(remaining, inlierIndices, false);
    remaining = pca_detector::extract(remaining, inlierIndices, true);
    const std::vector<pcl::Indices> clusters = pca_detector::densityClusters(inliers, 0.05, 5);
    // A line without a cluster of more than 100 points ends the whole search, not just this pass.
    if (!pca_detector::measureClusters(inliers, clusters, origin, axis, axisMiddle, out)) break;
  }
  // Entries already in `out` at the call count as well, so the result means "something was found"
  // only if the caller passed an empty vector.
  return !out.empty();
}
