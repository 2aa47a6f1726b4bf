/*
 * Turns two point clouds into the input of a registration: thinned copies, key points, and pairs
 * of key points whose local shapes look alike. The public function clears the outputs, rejects
 * unusable input and catches exceptions, while prepare does the work in a fixed order. Each cloud
 * is thinned first, and key points, normals and descriptors are all computed from the thinned
 * points. Descriptors keep the order of their key points, so a descriptor's position serves as the
 * key point's index in the resulting pairs.
 */
#include "ql_gror_alg/grorPreparation.h"

#include <pcl/common/centroid.h>
#include <pcl/console/print.h>
#include <pcl/features/fpfh_omp.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/keypoints/iss_3d.h>
#include <pcl/search/kdtree.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Features = pcl::PointCloud<pcl::FPFHSignature33>;

constexpr int kThreads = 2;
// Radii in multiples of the resolution. A ring scanner leaves its scan lines
// far apart at range: normals over 0.5 m reach across more than one line, and
// descriptors over 1.5 m take in enough of the surroundings to be told apart
// between two scans taken a few metres apart. Much wider normals round off
// the edges of small objects.
constexpr double kNormalRadius = 5.0;
// With a resolution of 0.1 the key point search looks 0.6 m around a point and keeps the strongest
// one within 0.4 m.
constexpr double kSalientRadius = 6.0;
constexpr double kNonMaxRadius = 4.0;
constexpr double kFeatureRadius = 15.0;
// A point with fewer neighbours than this cannot become a key point.
constexpr int kMinKeypointNeighbours = 5;

// The filter wants a shared pointer, so makeShared hands it a copy and the input cloud stays
// unchanged.
void thin(const Cloud& in, double resolution, Cloud& out) {
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(in.makeShared());
  const float leaf = static_cast<float>(resolution);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(out);
}

// Normals of the thinned cloud, turned towards its centroid: unlike a sensor
// origin, the centroid moves with the cloud, so both clouds orient alike.
pcl::PointCloud<pcl::Normal>::Ptr normals_of(const Cloud::Ptr& cloud, double resolution) {
  Eigen::Vector4f centroid;
  pcl::compute3DCentroid(*cloud, centroid);
  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::Normal> estimator(kThreads);
  estimator.setInputCloud(cloud);
  estimator.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  estimator.setRadiusSearch(kNormalRadius * resolution);
  // Descriptors depend on which way the normals point, so both clouds need the same rule for
  // choosing the side.
  estimator.setViewPoint(centroid.x(), centroid.y(), centroid.z());
  pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
  estimator.compute(*normals);
  return normals;
}

// The detector selects existing points and does not compute new positions, so each key point has
// the exact coordinates of a thinned point.
void keypoints_of(const Cloud::Ptr& cloud, double resolution, Cloud& keypoints) {
  pcl::ISSKeypoint3D<pcl::PointXYZ, pcl::PointXYZ> detector;
  detector.setInputCloud(cloud);
  detector.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  detector.setSalientRadius(kSalientRadius * resolution);
  detector.setNonMaxRadius(kNonMaxRadius * resolution);
  detector.setMinNeighbors(kMinKeypointNeighbours);
  detector.setNumberOfThreads(kThreads);
  detector.compute(keypoints);
}

// Describes only the key points, but takes neighbours from the whole surface cloud. The normals
// must belong to that surface point by point, in the same order.
Features::Ptr features_of(const Cloud::Ptr& keypoints, const Cloud::Ptr& surface,
                          const pcl::PointCloud<pcl::Normal>::Ptr& normals, double resolution) {
  pcl::FPFHEstimationOMP<pcl::PointXYZ, pcl::Normal, pcl::FPFHSignature33> estimator(kThreads);
  estimator.setInputCloud(keypoints);
  estimator.setSearchSurface(surface);
  estimator.setInputNormals(normals);
  estimator.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  estimator.setRadiusSearch(kFeatureRadius * resolution);
  Features::Ptr features(new Features);
  estimator.compute(*features);
  return features;
}

// A single NaN or infinite bin rejects the descriptor. PCL writes NaN bins when a point has no
// usable neighbourhood, and such a descriptor has no meaningful distance to others.
bool finite_feature(const pcl::FPFHSignature33& f) {
  return std::all_of(std::begin(f.histogram), std::end(f.histogram), [](float v) { return std::isfinite(v); });
}

void prepare(const Cloud& source, const Cloud& target, Cloud& source_thinned, Cloud& target_thinned,
             Cloud& source_keypoints, Cloud& target_keypoints, pcl::Correspondences& correspondences,
             double resolution, int count) {
  thin(source, resolution, source_thinned);
  thin(target, resolution, target_thinned);
  const Cloud::Ptr s_thin(new Cloud(source_thinned));
  const Cloud::Ptr t_thin(new Cloud(target_thinned));
  const Cloud::Ptr s_keys(new Cloud);
  const Cloud::Ptr t_keys(new Cloud);
  keypoints_of(s_thin, resolution, *s_keys);
  keypoints_of(t_thin, resolution, *t_keys);
  source_keypoints = *s_keys;
  target_keypoints = *t_keys;
  // Without key points on both sides no pair is possible. The thinned clouds, and the key points
  // of one side if there are some, stay filled.
  if (s_keys->empty() || t_keys->empty()) return;

  const Features::Ptr s_features = features_of(s_keys, s_thin, normals_of(s_thin, resolution), resolution);
  const Features::Ptr t_features = features_of(t_keys, t_thin, normals_of(t_thin, resolution), resolution);

  // Descriptor search over the target key points whose descriptor exists.
  Features::Ptr t_valid(new Features);
  // Maps a position in t_valid back to the target key point. If descriptor 1 of four is dropped,
  // t_index is {0, 2, 3}, and a hit at position 1 means key point 2.
  std::vector<int> t_index;
  for (std::size_t j = 0; j < t_features->size(); ++j) {
    if (!finite_feature((*t_features)[j])) continue;
    t_valid->push_back((*t_features)[j]);
    t_index.push_back(static_cast<int>(j));
  }
  if (t_valid->empty()) return;
  pcl::KdTreeFLANN<pcl::FPFHSignature33> tree;
  tree.setInputCloud(t_valid);
  // Keeps the search between one neighbour and the number available: a count of 0 gives 1, and a
  // count of 5 with three valid descriptors gives 3.
  const int k = std::min<int>(std::max(count, 1), static_cast<int>(t_valid->size()));
  std::vector<int> found(k);
  std::vector<float> squared(k);
  for (std::size_t i = 0; i < s_features->size(); ++i) {
    if (!finite_feature((*s_features)[i])) continue;
    const int n = tree.nearestKSearch((*s_features)[i], k, found, squared);
    for (int m = 0; m < n; ++m) {
      // Pairs are one-directional: several source key points may share a target key point, and
      // nothing checks that the choice is mutual.
      correspondences.emplace_back(static_cast<int>(i), t_index[found[m]], squared[m]);
    }
  }
}

}  // namespace

void grorPreparation(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                     const pcl::PointCloud<pcl::PointXYZ>::Ptr& target,
                     const pcl::PointCloud<pcl::PointXYZ>::Ptr& source_thinned,
                     const pcl::PointCloud<pcl::PointXYZ>::Ptr& target_thinned,
                     const pcl::PointCloud<pcl::PointXYZ>::Ptr& source_keypoints,
                     const pcl::PointCloud<pcl::PointXYZ>::Ptr& target_keypoints,
                     const pcl::CorrespondencesPtr& correspondences, double& resolution, int count) {
  // The outputs are cleared before the inputs are checked, so no output may be the same cloud as
  // source or target.
  Cloud* outputs[] = {source_thinned.get(), target_thinned.get(), source_keypoints.get(), target_keypoints.get()};
  for (Cloud* out : outputs) {
    if (out) out->clear();
  }
  if (correspondences) correspondences->clear();
  if (!source || !target || source->empty() || target->empty() || !correspondences ||
      std::find(std::begin(outputs), std::end(outputs), nullptr) != std::end(outputs)) {
    PCL_WARN("[grorPreparation] missing or empty cloud; nothing prepared.\n");
    return;
  }
  // The negated comparison also catches NaN, for which every ordering test is false; isfinite then
  // stops infinity.
  if (!(resolution > 0.0) || !std::isfinite(resolution)) {
    PCL_WARN("[grorPreparation] resolution %g is not a positive length; nothing prepared.\n", resolution);
    return;
  }
  try {
    prepare(*source, *target, *source_thinned, *target_thinned, *source_keypoints, *target_keypoints,
            *correspondences, resolution, count);
  } catch (const std::exception& e) {
    // An exception can come after some outputs were filled, so all are emptied again. The pointers
    // were checked for null above.
    for (Cloud* out : outputs) out->clear();
    correspondences->clear();
    PCL_WARN("[grorPreparation] failed: %s\n", e.what());
  }
}
