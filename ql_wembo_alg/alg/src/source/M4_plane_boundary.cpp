// The plane and boundary check of the M4 wrapper: a dense start cloud from 60
// queued scans, each turned by the small roll/pitch correction that best
// flattens the two dominant planes of the surroundings.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <mutex>
#include <vector>

#include <omp.h>

#include <Eigen/Geometry>
#include <pcl/common/point_tests.h>
#include <pcl/common/transforms.h>
#include <pcl/features/boundary.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/filters/extract_indices.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/search/kdtree.h>
#include <pcl/common/common.h>
#include <pcl/sample_consensus/sac_model_normal_plane.h>
#include <pcl/sample_consensus/ransac.h>

#include "wembo_refine/M4_data_wrapper.h"

namespace {

using ScanCloud = M4_data_wrapper::ScanCloud;

constexpr float kAccumulateRange_m = 10.0f;
constexpr float kResultRange_m = 30.0f;
// Inliers closer than this to a boundary point are left out of a plane's
// interior.
constexpr float kBoundaryClearance_m = 0.3f;
// Neighbourhood of the normals of the boundary test.
constexpr float kBoundaryNormalRadius_m = 0.1f;
constexpr int kPlanes = 2;

// Threads of the check's parallel steps: every core, as the run's other steps
// are idle while the mapping thread waits for this check.
int check_threads() { return std::max(1, omp_get_max_threads()); }

float range_of(const pcl::PointXYZINormal& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

// Rotation Rz(0) * Ry(pitch) * Rx(roll), angles in degrees.
Eigen::Matrix4f roll_pitch_correction(float roll_deg, float pitch_deg) {
  const double roll = roll_deg / 57.295779;
  const double pitch = pitch_deg / 57.295779;
  Eigen::Matrix3d r = (Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitZ()) *
                       Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                       Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                          .toRotationMatrix();
  Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
  t.block<3, 3>(0, 0) = r.cast<float>();
  return t;
}

// The plane model with normals whose inlier count, the step that each RANSAC
// iteration repeats over every point, runs on every core. The count of each
// point's test is the library's own, so the sum and everything chosen from it
// stay exactly as on one thread.
class ParallelCountNormalPlane : public pcl::SampleConsensusModelNormalPlane<pcl::PointXYZINormal, pcl::Normal> {
 public:
  using Base = pcl::SampleConsensusModelNormalPlane<pcl::PointXYZINormal, pcl::Normal>;
  using Base::Base;

  std::size_t countWithinDistance(const Eigen::VectorXf& model_coefficients, const double threshold) const override {
    if (!normals_ || !isModelValid(model_coefficients)) return Base::countWithinDistance(model_coefficients, threshold);
    Eigen::Vector4f coeff = model_coefficients;
    coeff[3] = 0.0f;
    const float offset = model_coefficients[3];
    const auto n = static_cast<std::ptrdiff_t>(indices_->size());
    std::size_t inliers = 0;
#pragma omp parallel for reduction(+ \
                                   : inliers) num_threads(check_threads())
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const auto index = static_cast<std::size_t>((*indices_)[static_cast<std::size_t>(i)]);
      const pcl::PointXYZINormal& pt = (*input_)[index];
      const pcl::Normal& nt = (*normals_)[index];
      const Eigen::Vector4f p(pt.x, pt.y, pt.z, 0.0f);
      const Eigen::Vector4f normal(nt.normal_x, nt.normal_y, nt.normal_z, 0.0f);
      const double d_euclid = std::abs(coeff.dot(p) + offset);
      const double weight = normal_distance_weight_ * (1.0 - nt.curvature);
      // Both terms are never negative, and a rounded sum is never below
      // either term: a point whose distance term alone reaches the threshold
      // is out whatever its normal, so its angle is not computed.
      if (weight >= 0.0 && (1.0 - weight) * d_euclid >= threshold) continue;
      double d_normal = std::abs(pcl::getAngle3D(normal, coeff));
      d_normal = (std::min)(d_normal, M_PI - d_normal);
      if (std::abs(weight * d_normal + (1.0 - weight) * d_euclid) < threshold) ++inliers;
    }
    return inliers;
  }
};

// Normals from every neighbour within radius (the point itself among them),
// each as the library's normal estimation makes it from that set: plane of
// the neighbourhood's covariance, turned towards the origin, NaN for a
// non-finite point or fewer than three neighbours. The neighbours come
// from a grid of radius-sized cells instead of a k-d tree: the stacked scans
// of a still head put thousands of points within the radius of each other,
// and a cell walk finds them at a fraction of a tree search's cost.
pcl::PointCloud<pcl::Normal>::Ptr radius_normals(const ScanCloud& cloud, float radius) {
  auto normals = std::make_shared<pcl::PointCloud<pcl::Normal>>();
  normals->points.resize(cloud.size());
  normals->width = static_cast<std::uint32_t>(cloud.size());
  normals->height = 1;
  normals->is_dense = true;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto cell_of = [radius](float v) { return static_cast<std::int64_t>(std::floor(v / radius)); };
  struct Key {
    std::int64_t x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return static_cast<std::size_t>(k.x * 73856093LL ^ k.y * 19349663LL ^ k.z * 83492791LL);
    }
  };
  // The finite points sorted by cell (in cloud order within a cell), their
  // coordinates side by side, and each cell's range in that order.
  const auto n = static_cast<std::ptrdiff_t>(cloud.size());
  std::vector<std::pair<Key, int>> keyed;
  keyed.reserve(cloud.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const pcl::PointXYZINormal& p = cloud.points[static_cast<std::size_t>(i)];
    if (pcl::isFinite(p)) keyed.push_back({Key{cell_of(p.x), cell_of(p.y), cell_of(p.z)}, static_cast<int>(i)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.x, a.first.y, a.first.z) < std::tie(b.first.x, b.first.y, b.first.z);
  });
  std::vector<float> xs(keyed.size()), ys(keyed.size()), zs(keyed.size());
  // A cell's range in that order and the box its points span.
  struct Cell {
    std::size_t first, last;
    float lo[3], hi[3];
  };
  std::unordered_map<Key, Cell, KeyHash> cells;
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    const pcl::PointXYZINormal& p = cloud.points[static_cast<std::size_t>(keyed[k].second)];
    xs[k] = p.x;
    ys[k] = p.y;
    zs[k] = p.z;
    auto [it, fresh] = cells.try_emplace(keyed[k].first, Cell{k, k + 1, {p.x, p.y, p.z}, {p.x, p.y, p.z}});
    if (fresh) continue;
    Cell& cell = it->second;
    cell.last = k + 1;
    const float v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      cell.lo[a] = std::min(cell.lo[a], v[a]);
      cell.hi[a] = std::max(cell.hi[a], v[a]);
    }
  }
  std::vector<std::pair<Key, int>>().swap(keyed);
  const float squared_radius = radius * radius;
  bool dense = true;
  // Each normal's covariance is summed from the coordinates side by side,
  // over the neighbours in the order a listed neighbour set has them (cell
  // by cell, cloud order within a cell), every sum taking the same float
  // steps as the library's mean and covariance of that list (shifted by its
  // first point): the normals are bit for bit those of computePointNormal on
  // the list, without fetching each neighbour's whole point. The distance
  // tests of a cell run without branches, so they vectorise; the hits are
  // then summed in order.
#pragma omp parallel num_threads(check_threads()) reduction(&& \
                                                            : dense)
  {
    std::vector<std::uint32_t> hits;
#pragma omp for schedule(dynamic, 256)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const pcl::PointXYZINormal& p = cloud.points[static_cast<std::size_t>(i)];
      pcl::Normal& out = normals->points[static_cast<std::size_t>(i)];
      std::size_t count = 0;
      if (pcl::isFinite(p)) {
        const Key c{cell_of(p.x), cell_of(p.y), cell_of(p.z)};
        for (std::int64_t dx = -1; dx <= 1; ++dx)
          for (std::int64_t dy = -1; dy <= 1; ++dy)
            for (std::int64_t dz = -1; dz <= 1; ++dz) {
              const auto it = cells.find(Key{c.x + dx, c.y + dy, c.z + dz});
              if (it == cells.end()) continue;
              const Cell& cell = it->second;
              // A cell whose box lies beyond the radius holds no neighbour;
              // the margin covers the rounding of both distances.
              const float q[3] = {p.x, p.y, p.z};
              float box = 0.0f;
              for (int a = 0; a < 3; ++a) {
                const float e = std::max({cell.lo[a] - q[a], 0.0f, q[a] - cell.hi[a]});
                box += e * e;
              }
              if (box > squared_radius * 1.001f) continue;
              const std::size_t first = cell.first, last = cell.last;
              if (hits.size() < count + (last - first)) hits.resize(2 * (count + (last - first)));
              std::uint32_t* h = hits.data();
              const float *qx = xs.data(), *qy = ys.data(), *qz = zs.data();
              for (std::size_t k = first; k < last; ++k) {
                // The squared distance summed as the k-d tree's metric sums it.
                float d = 0.0f, e = p.x - qx[k];
                d += e * e;
                e = p.y - qy[k];
                d += e * e;
                e = p.z - qz[k];
                d += e * e;
                h[count] = static_cast<std::uint32_t>(k);
                count += d < squared_radius ? 1 : 0;
              }
            }
      }
      if (count < 3) {
        out.normal_x = out.normal_y = out.normal_z = out.curvature = nan;
        dense = false;
        continue;
      }
      const float kx = xs[hits[0]], ky = ys[hits[0]], kz = zs[hits[0]];
      float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f, a5 = 0.0f, a6 = 0.0f, a7 = 0.0f, a8 = 0.0f;
      for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t k = hits[j];
        const float x = xs[k] - kx, y = ys[k] - ky, z = zs[k] - kz;
        a0 += x * x;
        a1 += x * y;
        a2 += x * z;
        a3 += y * y;
        a4 += y * z;
        a5 += z * z;
        a6 += x;
        a7 += y;
        a8 += z;
      }
      const float f = static_cast<float>(count);
      a0 /= f;
      a1 /= f;
      a2 /= f;
      a3 /= f;
      a4 /= f;
      a5 /= f;
      a6 /= f;
      a7 /= f;
      a8 /= f;
      Eigen::Vector4f centroid(a6 + kx, a7 + ky, a8 + kz, 1.0f);
      EIGEN_ALIGN16 Eigen::Matrix3f covariance;
      covariance.coeffRef(0) = a0 - a6 * a6;
      covariance.coeffRef(1) = a1 - a6 * a7;
      covariance.coeffRef(2) = a2 - a6 * a8;
      covariance.coeffRef(4) = a3 - a7 * a7;
      covariance.coeffRef(5) = a4 - a7 * a8;
      covariance.coeffRef(8) = a5 - a8 * a8;
      covariance.coeffRef(3) = covariance.coeff(1);
      covariance.coeffRef(6) = covariance.coeff(2);
      covariance.coeffRef(7) = covariance.coeff(5);
      Eigen::Vector4f plane;
      float curvature = nan;
      pcl::solvePlaneParameters(covariance, centroid, plane, curvature);
      float nx = plane[0], ny = plane[1], nz = plane[2];
      pcl::flipNormalTowardsViewpoint(p, 0.0f, 0.0f, 0.0f, nx, ny, nz);
      out.normal_x = nx;
      out.normal_y = ny;
      out.normal_z = nz;
      out.curvature = curvature;
    }
  }
  normals->is_dense = dense;
  return normals;
}

}  // namespace

pcl::PointIndices M4_data_wrapper::segment_plane(const ScanCloud::ConstPtr& cloud,
                                                 pcl::ModelCoefficients& coefficients) {
  pcl::PointIndices inliers;
  coefficients.values.clear();
  // Too few points for a normal or a plane: no plane.
  if (!cloud || cloud->size() < 3) return inliers;

  // The normals of the points are independent of each other: computed on
  // every core, each exactly as one thread would.
  auto tree = std::make_shared<pcl::search::KdTree<pcl::PointXYZINormal>>();
  pcl::NormalEstimationOMP<pcl::PointXYZINormal, pcl::Normal> ne(check_threads());
  auto normals = std::make_shared<pcl::PointCloud<pcl::Normal>>();
  ne.setSearchMethod(tree);
  ne.setInputCloud(cloud);
  ne.setKSearch(20);
  ne.compute(*normals);

  // RANSAC of a plane with normals (weight 0.2, 0.3 m, 100 iterations,
  // probability 0.99), its coefficients refined on the inliers and the
  // inliers taken again under the refined plane: the library's segmentation
  // with normals, step by step, on the model above.
  pcl::Indices all(cloud->size());
  std::iota(all.begin(), all.end(), 0);
  auto model = std::make_shared<ParallelCountNormalPlane>(cloud, all, false);
  model->setInputNormals(normals);
  model->setNormalDistanceWeight(0.2);
  pcl::RandomSampleConsensus<pcl::PointXYZINormal> sac(model, 0.3);
  sac.setMaxIterations(100);
  sac.setProbability(0.99);
  if (!sac.computeModel(0)) return inliers;
  sac.getInliers(inliers.indices);
  Eigen::VectorXf coarse(model->getModelSize());
  sac.getModelCoefficients(coarse);
  Eigen::VectorXf refined(model->getModelSize());
  model->optimizeModelCoefficients(inliers.indices, coarse, refined);
  coefficients.values.assign(refined.data(), refined.data() + refined.size());
  model->selectWithinDistance(refined, 0.3, inliers.indices);
  if (coefficients.values.size() != 4) {
    inliers.indices.clear();
    coefficients.values.clear();
  }
  return inliers;
}

M4_data_wrapper::ScanCloud::Ptr M4_data_wrapper::extract_boundary_points(const ScanCloud::ConstPtr& cloud) {
  auto boundary = std::make_shared<ScanCloud>();
  if (!cloud || cloud->empty()) return boundary;

  auto normals = radius_normals(*cloud, kBoundaryNormalRadius_m);

  // The boundary test of each point with its 100 nearest neighbours, as the
  // library's boundary estimation makes it, spread over every core; the
  // points keep their order.
  pcl::BoundaryEstimation<pcl::PointXYZINormal, pcl::Normal, pcl::Boundary> be;
  pcl::search::KdTree<pcl::PointXYZINormal> knn;
  knn.setInputCloud(cloud);
  const float angle_threshold = static_cast<float>(0.6 * M_PI);
  constexpr int kNeighbours = 100;
  const auto n = static_cast<std::ptrdiff_t>(cloud->size());
  std::vector<std::uint8_t> on_boundary(cloud->size(), 0);
#pragma omp parallel num_threads(check_threads())
  {
    pcl::Indices found;
    std::vector<float> squared;
    Eigen::Vector4f u = Eigen::Vector4f::Zero(), v = Eigen::Vector4f::Zero();
#pragma omp for schedule(dynamic, 256)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const auto index = static_cast<pcl::index_t>(i);
      if (!cloud->is_dense && !pcl::isFinite(cloud->points[static_cast<std::size_t>(i)])) continue;
      if (knn.nearestKSearch(index, kNeighbours, found, squared) == 0) continue;
      be.getCoordinateSystemOnPlane(normals->points[static_cast<std::size_t>(i)], u, v);
      on_boundary[static_cast<std::size_t>(i)] =
          be.isBoundaryPoint(*cloud, cloud->points[static_cast<std::size_t>(i)], found, u, v, angle_threshold) ? 1 : 0;
    }
  }
  for (std::size_t i = 0; i < cloud->size(); ++i)
    if (on_boundary[i]) boundary->points.push_back(cloud->points[i]);
  boundary->width = static_cast<std::uint32_t>(boundary->points.size());
  boundary->height = 1;
  return boundary;
}

double M4_data_wrapper::plane_distance_spread(const ScanCloud& points, const pcl::ModelCoefficients& coefficients,
                                              const Eigen::Matrix4f& correction) {
  if (points.empty() || coefficients.values.size() != 4) return std::numeric_limits<double>::quiet_NaN();
  ScanCloud turned;
  pcl::transformPointCloud(points, turned, correction);
  const float a = coefficients.values[0];
  const float b = coefficients.values[1];
  const float c = coefficients.values[2];
  const float d = coefficients.values[3];
  const double norm = std::sqrt(static_cast<double>(a * a + b * b + c * c));
  std::vector<double> distances;
  distances.reserve(turned.size());
  double sum = 0.0;
  for (const auto& p : turned.points) {
    const float dot = a * p.x + b * p.y + c * p.z + d;
    distances.push_back(dot / norm);
    sum += distances.back();
  }
  const double mean = sum / static_cast<double>(distances.size());
  double squares = 0.0;
  for (double dist : distances) squares += (dist - mean) * (dist - mean);
  return std::sqrt(squares / static_cast<double>(distances.size()));
}

bool M4_data_wrapper::check_plane_boundary(ScanCloud* result) {
  const std::size_t scan_count = kPlaneCheckEndScan - kPlaneCheckFirstScan;

  // 1. Snapshot of the queue's cloud pointers; the clouds are never changed
  // once queued, so they are read without the lock.
  ScanQueue scans;
  if (lidar_buffer) {
    if (buffer_mutex) {
      std::lock_guard<std::mutex> lock(*buffer_mutex);
      scans = *lidar_buffer;
    } else {
      scans = *lidar_buffer;
    }
  }
  const std::size_t end = std::min(scans.size(), kPlaneCheckEndScan);

  // 2. Near points of the 60 scans, tagged with their queue position.
  auto accumulated = std::make_shared<ScanCloud>();
  for (std::size_t s = kPlaneCheckFirstScan; s < end; ++s) {
    if (!scans[s]) continue;
    for (const auto& p : scans[s]->points) {
      if (!(range_of(p) < kAccumulateRange_m)) continue;
      pcl::PointXYZINormal q = p;
      q.intensity = static_cast<float>(s);
      accumulated->points.push_back(q);
    }
  }
  accumulated->width = static_cast<std::uint32_t>(accumulated->points.size());
  accumulated->height = 1;

  // 3. Two dominant planes, each without the points near its boundary.
  pcl::ModelCoefficients plane[kPlanes];
  ScanCloud interior[kPlanes];
  for (int k = 0; k < kPlanes; ++k) {
    pcl::PointIndices inliers = segment_plane(accumulated, plane[k]);
    if (inliers.indices.empty()) break;
    auto inlier_ptr = std::make_shared<pcl::PointIndices>(inliers);

    auto on_plane = std::make_shared<ScanCloud>();
    pcl::ExtractIndices<pcl::PointXYZINormal> extract;
    extract.setInputCloud(accumulated);
    extract.setIndices(inlier_ptr);
    extract.setNegative(false);
    extract.filter(*on_plane);

    ScanCloud::Ptr boundary = extract_boundary_points(on_plane);
    pcl::KdTreeFLANN<pcl::PointXYZINormal> tree;
    if (!boundary->empty()) tree.setInputCloud(boundary);
    // Only whether a boundary point lies within the clearance matters, so one
    // found point settles it: near a still head thousands of stacked boundary
    // points can sit within the clearance, and listing them all for each of
    // the inliers would cost as much as the boundary normals. The tests run
    // on every core; the interior keeps the inliers' order.
    const auto count = static_cast<std::ptrdiff_t>(inliers.indices.size());
    std::vector<std::uint8_t> inside(inliers.indices.size(), 1);
    if (!boundary->empty()) {
#pragma omp parallel num_threads(check_threads())
      {
        std::vector<int> found;
        std::vector<float> squared;
#pragma omp for schedule(dynamic, 1024)
        for (std::ptrdiff_t j = 0; j < count; ++j) {
          const auto& p = accumulated->points[static_cast<std::size_t>(inliers.indices[static_cast<std::size_t>(j)])];
          if (tree.radiusSearch(p, kBoundaryClearance_m, found, squared, 1) != 0) inside[static_cast<std::size_t>(j)] = 0;
        }
      }
    }
    for (std::size_t j = 0; j < inliers.indices.size(); ++j)
      if (inside[j]) interior[k].points.push_back(accumulated->points[static_cast<std::size_t>(inliers.indices[j])]);

    auto rest = std::make_shared<ScanCloud>();
    extract.setNegative(true);
    extract.filter(*rest);
    accumulated = rest;
  }

  // Without two planes nothing can be measured: every scan keeps the identity.
  std::vector<Eigen::Matrix4f, Eigen::aligned_allocator<Eigen::Matrix4f>> correction(scan_count,
                                                                                     Eigen::Matrix4f::Identity());
  if (plane[0].values.size() == 4 && plane[1].values.size() == 4) {
    // 4. Interior points grouped by scan.
    std::vector<ScanCloud> grouped[kPlanes];
    for (int k = 0; k < kPlanes; ++k) {
      grouped[k].resize(scan_count);
      for (const auto& p : interior[k].points) {
        const int i = static_cast<int>(p.intensity - static_cast<float>(kPlaneCheckFirstScan));
        if (i >= 0 && static_cast<std::size_t>(i) < scan_count) grouped[k][static_cast<std::size_t>(i)].push_back(p);
      }
    }

    // 5. Grid of roll and pitch: -0.2, -0.1, ~0.0, 0.1 degrees (the float
    // steps never reach +0.2). Ties keep the earlier cell; NaN never wins.
    std::vector<double> best(scan_count, 1.0);
    for (float roll = -0.2f; roll < 0.2f; roll = static_cast<float>(static_cast<double>(roll) + 0.1)) {
      for (float pitch = -0.2f; pitch < 0.2f; pitch = static_cast<float>(static_cast<double>(pitch) + 0.1)) {
        const Eigen::Matrix4f t = roll_pitch_correction(roll, pitch);
        for (std::size_t i = 0; i < scan_count; ++i) {
          const double cost =
              (plane_distance_spread(grouped[0][i], plane[0], t) + plane_distance_spread(grouped[1][i], plane[1], t)) *
              0.5;
          if (best[i] > cost) {
            best[i] = cost;
            correction[i] = t;
          }
        }
      }
    }
  }

  // 6. The corrected scans, cut to 30 m, with their own fields.
  auto out = std::make_shared<ScanCloud>();
  for (std::size_t s = kPlaneCheckFirstScan; s < end; ++s) {
    if (!scans[s]) continue;
    ScanCloud turned;
    pcl::transformPointCloud(*scans[s], turned, correction[s - kPlaneCheckFirstScan]);
    for (const auto& p : turned.points) {
      if (range_of(p) < kResultRange_m) out->points.push_back(p);
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = 1;
  out->is_dense = true;
  if (result) *result = *out;
  return true;
}
