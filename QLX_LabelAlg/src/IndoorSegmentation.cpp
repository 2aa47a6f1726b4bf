/*
 * Gives indoor points one of four labels according to the direction their surface faces. The cloud
 * is thinned to one point per voxel, moved towards the origin, given normals and grown into smooth
 * patches, and the angle of each patch's mean normal picks the label. Thinned positions tie
 * everything together: normals, patch indices and voxel member lists all use them, so no step may
 * reorder the thinned cloud. Input points outside every patch appear in no record.
 */
#include "IndoorSegmentation.h"

#include <pcl/common/common.h>
#include <pcl/features/normal_3d.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/region_growing.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace labelalg {
namespace {

constexpr float kIndoorVoxel_m = 0.05f;
constexpr float kRecentreFarZ_m = 10.0f;
constexpr double kHeightQuantileShare = 0.025;
constexpr int kNormalNeighbours = 30;
constexpr unsigned kMinPatchPoints = 500;
constexpr unsigned kGrowingNeighbours = 30;
// 5 degrees, as the segmentation takes it (single precision).
constexpr float kSmoothness_rad = static_cast<float>(5.0 / 180.0 * M_PI);
constexpr float kCurvatureThreshold = 0.7f;

// Only coordinates matter here, because they are cast to integer cells, which is undefined for NaN
// or infinity.
bool indoorFinite(const pcl::PointXYZI& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

bool thinIndoorCloud(const pcl::PointCloud<pcl::PointXYZI>& input, ThinnedIndoorCloud* out) {
  const float inverse = 1.0f / kIndoorVoxel_m;
  // Floor, not truncation, keeps the cells on both sides of zero apart: 0.12 gives 2 and -0.01
  // gives -1, where truncation would put -0.01 into cell 0.
  auto cellOf = [inverse](float v) { return static_cast<std::int64_t>(std::floor(v * inverse)); };
  float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity()};
  float hi[3] = {-lo[0], -lo[0], -lo[0]};
  bool any = false;
  for (const auto& p : input.points) {
    if (!indoorFinite(p))
      continue;
    any = true;
    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    lo[2] = std::min(lo[2], p.z), hi[2] = std::max(hi[2], p.z);
  }
  if (!any)
    return false;
  const std::int64_t imin = cellOf(lo[0]), jmin = cellOf(lo[1]), kmin = cellOf(lo[2]);
  const std::int64_t nx = cellOf(hi[0]) - imin + 1, ny = cellOf(hi[1]) - jmin + 1, nz = cellOf(hi[2]) - kmin + 1;
  // The voxel index in 64 bits; a cloud whose voxel count does not fit
  // (hundreds of thousands of kilometres on each axis) is refused.
  std::int64_t nxy = 0, nxyz = 0;
  // The largest key is nxyz - 1, so once this product fits, every key computed below fits too.
  if (__builtin_mul_overflow(nx, ny, &nxy) || __builtin_mul_overflow(nxy, nz, &nxyz))
    return false;

  std::vector<std::pair<std::int64_t, int>> keyed;
  keyed.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto& p = input[i];
    if (!indoorFinite(p))
      continue;
    // Example with nx = 4 and ny = 3: a cell at offsets (1, 2, 1) gets 1 + 2 * 4 + 1 * 12 = 21.
    const std::int64_t key = (cellOf(p.x) - imin) + (cellOf(p.y) - jmin) * nx + (cellOf(p.z) - kmin) * nxy;
    keyed.emplace_back(key, static_cast<int>(i));
  }
  // Sorting the pairs brings equal keys together and orders each voxel by input index, which the
  // run scan and the tie rule both need.
  std::sort(keyed.begin(), keyed.end());

  ThinnedIndoorCloud thinned;
  thinned.cloud.reset(new pcl::PointCloud<pcl::PointXYZI>);
  thinned.members.reserve(keyed.size());
  for (std::size_t first = 0; first < keyed.size();) {
    std::size_t last = first;
    while (last < keyed.size() && keyed[last].first == keyed[first].first)
      ++last;
    const auto& p0 = input[keyed[first].second];
    // The cell numbers, taken as a point in metres.
    const float ci = static_cast<float>(cellOf(p0.x)), cj = static_cast<float>(cellOf(p0.y)),
                ck = static_cast<float>(cellOf(p0.z));
    auto distance2 = [&](const pcl::PointXYZI& p) {
      const float dx = p.x - ci, dy = p.y - cj, dz = p.z - ck;
      return dx * dx + dy * dy + dz * dz;
    };
    int best = keyed[first].second;
    float bestDistance = distance2(p0);
    thinned.memberStart.push_back(thinned.members.size());
    for (std::size_t m = first; m < last; ++m) {
      const int index = keyed[m].second;
      thinned.members.push_back(index);
      const float d = distance2(input[index]);
      // The strict comparison keeps the earlier point on equal distance.
      if (d < bestDistance) {
        bestDistance = d;
        best = index;
      }
    }
    thinned.representative.push_back(best);
    thinned.cloud->points.push_back(input[best]);
    first = last;
  }
  // The closing entry makes memberStart[t + 1] valid for the last point too: voxels with 2, 1 and
  // 3 members give 0, 2, 3, 6.
  thinned.memberStart.push_back(thinned.members.size());
  thinned.cloud->header = input.header;
  thinned.cloud->sensor_origin_ = input.sensor_origin_;
  thinned.cloud->sensor_orientation_ = input.sensor_orientation_;
  // Points were appended to the inner vector directly, which leaves width and height untouched, so
  // they are set by hand.
  thinned.cloud->width = static_cast<std::uint32_t>(thinned.cloud->points.size());
  thinned.cloud->height = 1;
  thinned.cloud->is_dense = true;
  *out = std::move(thinned);
  return true;
}

bool recentreIndoorCloud(pcl::PointCloud<pcl::PointXYZI>& thinned) {
  if (thinned.empty())
    return false;
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(thinned, lo, hi);
  // After thinning, z varies slowest in the voxel order, so the first point lies in the lowest
  // occupied layer.
  const float firstZ = thinned[0].z;
  const bool far = firstZ > kRecentreFarZ_m || firstZ < -kRecentreFarZ_m;
  const bool oneSide = (lo.z < 0 && hi.z < 0) || (lo.z > 0 && hi.z > 0);
  if (!far && !oneSide)
    return false;
  // The q-th highest and q-th lowest z (q at least 1, so that a small cloud
  // takes its extremes), as walking a histogram of the exact values gives.
  const std::size_t n = thinned.size();
  // For n = 1000, q is 25 and the picks are the sorted positions 24 and 975; for n = 30 the
  // product 0.75 truncates to 0 and is raised to 1, giving positions 0 and 29.
  const std::size_t q = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * kHeightQuantileShare));
  std::vector<float> z(n);
  for (std::size_t i = 0; i < n; ++i)
    z[i] = thinned[i].z;
  std::nth_element(z.begin(), z.begin() + static_cast<long>(q - 1), z.end());
  const float lower = z[q - 1];
  // This call may rearrange the vector, so the lower value has to be copied out before it.
  std::nth_element(z.begin(), z.begin() + static_cast<long>(n - q), z.end());
  const float upper = z[n - q];
  // Height uses the quantiles instead of the extremes, so a few stray points far above or below
  // hardly shift the centre.
  const float cx = (lo.x + hi.x) / 2, cy = (lo.y + hi.y) / 2, cz = (lower + upper) / 2;
  const long count = static_cast<long>(n);
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    auto& p = thinned[static_cast<std::size_t>(i)];
    p.x -= cx;
    p.y -= cy;
    p.z -= cz;
  }
  thinned.is_dense = true;
  return true;
}

// For example, 120 gives 14, 60 gives 13 and 95 gives 12. At exactly 80 or 100 no test holds, so
// the result is 0.
int indoorLabelForAngle(double angle_deg) {
  if (angle_deg > 100.0)
    return 14;
  if (90.0 - angle_deg > 10.0)
    return 13;
  if (std::abs(angle_deg - 90.0) < 10.0)
    return 12;
  return 0;
}

// A zero vector skips the division and keeps z = 0, which is 90 degrees and so label 12. A mean of
// (0, 0, -2) becomes z = -1, 180 degrees and label 14.
int indoorLabelForNormal(const Eigen::Vector3d& meanNormal) {
  Eigen::Vector3d n = meanNormal;
  if (n.squaredNorm() > 0.0)
    n /= n.norm();
  // Rounding may leave |z| a hair above 1, where acos has no value.
  const double z = std::isnan(n.z()) ? n.z() : std::clamp(n.z(), -1.0, 1.0);
  return indoorLabelForAngle(std::acos(z) * 180.0 / M_PI);
}

// The records are assigned only at the very end, so they stay unchanged whenever false is
// returned.
bool segmentIndoor(const pcl::PointCloud<pcl::PointXYZI>& input, IndoorRecords* records) {
  if (input.empty())
    return false;
  ThinnedIndoorCloud thinned;
  if (!thinIndoorCloud(input, &thinned))
    return false;
  // The result is ignored because a cloud that needs no move is just as usable.
  recentreIndoorCloud(*thinned.cloud);

  pcl::search::KdTree<pcl::PointXYZI>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZI>);
  pcl::PointCloud<pcl::Normal>::Ptr normals(new pcl::PointCloud<pcl::Normal>);
  pcl::NormalEstimation<pcl::PointXYZI, pcl::Normal> estimation;
  estimation.setInputCloud(thinned.cloud);
  estimation.setSearchMethod(tree);
  estimation.setKSearch(kNormalNeighbours);
  // Normals are turned to face the sensor origin, and their sign separates label 14 from 13. With
  // that origin at zero, a level surface above it gets a downward normal and one below it an
  // upward normal, so recentring has to come first.
  estimation.useSensorOriginAsViewPoint();
  estimation.compute(*normals);

  pcl::RegionGrowing<pcl::PointXYZI, pcl::Normal> growing;
  growing.setMinClusterSize(kMinPatchPoints);
  // The cloud's own size as the maximum means that no patch is rejected for being too large.
  growing.setMaxClusterSize(static_cast<pcl::uindex_t>(thinned.cloud->size()));
  growing.setSearchMethod(tree);
  growing.setNumberOfNeighbours(kGrowingNeighbours);
  growing.setInputCloud(thinned.cloud);
  growing.setInputNormals(normals);
  growing.setSmoothnessThreshold(kSmoothness_rad);
  growing.setCurvatureThreshold(kCurvatureThreshold);
  std::vector<pcl::PointIndices> patches;
  growing.extract(patches);
  if (patches.empty())
    return false;

  IndoorRecords out;
  // Presetting the labels gives the caller all four records even when some stay empty.
  out[0].label = 14;
  out[1].label = 13;
  out[2].label = 12;
  out[3].label = 0;
  for (const pcl::PointIndices& patch : patches) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int t : patch.indices) {
      const pcl::Normal& nrm = (*normals)[t];
      sum += Eigen::Vector3d(nrm.normal_x, nrm.normal_y, nrm.normal_z);
    }
    // The divisor cannot be zero, as each patch has at least kMinPatchPoints points.
    const Eigen::Vector3d mean = sum / static_cast<double>(patch.indices.size());
    const int label = indoorLabelForNormal(mean);
    IndoorRecord& record = label == 14 ? out[0] : label == 13 ? out[1]
                                              : label == 12   ? out[2]
                                                              : out[3];
    // Each thinned point stands for its whole voxel, so all its members take the label. With
    // starts 0, 2, 3, 6, point 2 adds members 3 to 5.
    for (int t : patch.indices)
      record.indices.insert(record.indices.end(), thinned.members.begin() + static_cast<long>(thinned.memberStart[t]),
                            thinned.members.begin() + static_cast<long>(thinned.memberStart[t + 1]));
  }
  *records = std::move(out);
  return true;
}

}  // namespace labelalg
