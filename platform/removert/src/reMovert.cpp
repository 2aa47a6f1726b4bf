#include "ql_removert_alg/reMovert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// A map point is seen through when the other scan's range in its pixel is
// longer than the point's by more than this: 0.1 m for the range noise of
// both returns, plus 1 % of the range for surfaces met at a grazing angle
// inside one pixel.
constexpr double kSeeThroughFixed_m = 0.1;
constexpr double kSeeThroughShare = 0.01;
constexpr int kMinSetting = 10;  // hundredths of a degree
// Below this many map points a scan's check is cheaper than waking a team.
constexpr long kParallelPoints = 20000;

double seeThroughMargin(double range_m) { return kSeeThroughFixed_m + kSeeThroughShare * range_m; }

bool finitePoint(const PointXYZRGBITime& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A spherical range image of one scan in its sensor frame, held sparsely: a
// scan hits far fewer pixels than the sphere has.
class RemovertRangeImage {
 public:
  explicit RemovertRangeImage(int setting)
      : m_pixel_deg(std::max(setting, kMinSetting) / 100.0),
        m_cols(static_cast<int>(std::ceil(360.0 / m_pixel_deg))),
        m_rows(static_cast<int>(std::ceil(180.0 / m_pixel_deg)) + 1) {}

  void build(const pcl::PointCloud<PointXYZRGBITime>& scan) {
    m_cells.clear();
    m_cells.reserve(scan.size());
    for (const PointXYZRGBITime& p : scan.points) {
      double range = 0.0;
      const long pixel = pixelOf(p.x, p.y, p.z, &range);
      if (pixel >= 0)
        m_cells.emplace_back(static_cast<std::uint32_t>(pixel), static_cast<float>(range));
    }
    std::sort(m_cells.begin(), m_cells.end());
    // Sorted by pixel then range: the first entry of a pixel is its shortest.
    m_cells.erase(std::unique(m_cells.begin(), m_cells.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  m_cells.end());
    m_max_range = 0.0f;
    for (const auto& c : m_cells)
      m_max_range = std::max(m_max_range, c.second);
  }

  bool empty() const { return m_cells.empty(); }
  float maxRange() const { return m_max_range; }

  // The pixel of a direction, -1 for the origin or a non-finite point.
  long pixelOf(double x, double y, double z, double* range) const {
    const double horizontal = std::hypot(x, y);
    *range = std::hypot(horizontal, z);
    if (!(*range > 0.0) || !std::isfinite(*range))
      return -1;
    const double azimuth_deg = std::atan2(y, x) * (180.0 / M_PI);
    const double elevation_deg = std::atan2(z, horizontal) * (180.0 / M_PI);
    const int col = std::min(m_cols - 1, std::max(0, static_cast<int>((azimuth_deg + 180.0) / m_pixel_deg)));
    const int row = std::min(m_rows - 1, std::max(0, static_cast<int>((elevation_deg + 90.0) / m_pixel_deg)));
    return static_cast<long>(row) * m_cols + col;
  }

  // The shortest range in a pixel; negative when the pixel is empty.
  float rangeAt(long pixel) const {
    const auto key = static_cast<std::uint32_t>(pixel);
    auto it = std::lower_bound(m_cells.begin(), m_cells.end(), key,
                               [](const std::pair<std::uint32_t, float>& c, std::uint32_t k) { return c.first < k; });
    return it != m_cells.end() && it->first == key ? it->second : -1.0f;
  }

 private:
  double m_pixel_deg;
  int m_cols;
  int m_rows;
  std::vector<std::pair<std::uint32_t, float>> m_cells;  // pixel, shortest range; sorted by pixel
  float m_max_range = 0.0f;
};

PointXYZRGBITime movedBy(const Eigen::Matrix4d& m, const PointXYZRGBITime& p) {
  PointXYZRGBITime q = p;
  const Eigen::Vector4d v = m * Eigen::Vector4d(p.x, p.y, p.z, 1.0);
  q.x = static_cast<float>(v.x());
  q.y = static_cast<float>(v.y());
  q.z = static_cast<float>(v.z());
  q.data[3] = 1.0f;
  return q;
}

void finishCloud(pcl::PointCloud<PointXYZRGBITime>& cloud) {
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  cloud.is_dense = std::all_of(cloud.points.begin(), cloud.points.end(), finitePoint);
}

}  // namespace

pcl::PointCloud<PointXYZRGBITime>::Ptr reMovert(const std::vector<pcl::PointCloud<PointXYZRGBITime>::Ptr>& scans,
                                               const std::vector<Eigen::Matrix4d>& poses,
                                               const std::vector<Eigen::Matrix4d>& inversePoses,
                                               pcl::PointCloud<PointXYZRGBITime>::Ptr& dynamicCloud, int setting,
                                               VKCoreLib::GenericProgressCallback* progress) {
  if (scans.empty() || scans.size() != poses.size() || scans.size() != inversePoses.size())
    return nullptr;

  // The map in stored coordinates, with the scan each point came from.
  std::vector<PointXYZRGBITime, Eigen::aligned_allocator<PointXYZRGBITime>> map;
  std::vector<std::uint32_t> owner;
  std::size_t total = 0;
  for (const auto& scan : scans)
    total += scan ? scan->size() : 0;
  map.reserve(total);
  owner.reserve(total);
  for (std::size_t k = 0; k < scans.size(); ++k) {
    if (!scans[k])
      continue;
    for (const PointXYZRGBITime& p : scans[k]->points) {
      map.push_back(movedBy(poses[k], p));
      owner.push_back(static_cast<std::uint32_t>(k));
    }
  }

  std::vector<std::uint8_t> moving(map.size(), 0);
  RemovertRangeImage image(setting);
  const long n = static_cast<long>(map.size());
  for (std::size_t k = 0; k < scans.size(); ++k) {
    if (progress && progress->isCancelRequested())
      return nullptr;
    if (scans[k]) {
      image.build(*scans[k]);
      if (!image.empty()) {
        const Eigen::Matrix4d& toScan = inversePoses[k];
        const double maxRange = image.maxRange();
        const auto self = static_cast<std::uint32_t>(k);
#pragma omp parallel for schedule(static) if (n >= kParallelPoints)
        for (long i = 0; i < n; ++i) {
          if (moving[i] || owner[i] == self || !finitePoint(map[i]))
            continue;
          const PointXYZRGBITime& p = map[i];
          const Eigen::Vector3d q = (toScan * Eigen::Vector4d(p.x, p.y, p.z, 1.0)).head<3>();
          double range = 0.0;
          // Fast reject: no pixel holds a range beyond the scan's longest.
          if (q.squaredNorm() * (1.0 + kSeeThroughShare) * (1.0 + kSeeThroughShare) >= maxRange * maxRange)
            continue;
          const long pixel = image.pixelOf(q.x(), q.y(), q.z(), &range);
          if (pixel < 0)
            continue;
          const float seen = image.rangeAt(pixel);
          if (seen > 0.0f && static_cast<double>(seen) > range + seeThroughMargin(range))
            moving[i] = 1;
        }
      }
    }
    if (progress)
      progress->update(10.0f + 90.0f * static_cast<float>(k + 1) / static_cast<float>(scans.size()));
  }

  auto stat = pcl::PointCloud<PointXYZRGBITime>::Ptr(new pcl::PointCloud<PointXYZRGBITime>);
  auto dyn = pcl::PointCloud<PointXYZRGBITime>::Ptr(new pcl::PointCloud<PointXYZRGBITime>);
  for (std::size_t i = 0; i < map.size(); ++i)
    (moving[i] ? dyn : stat)->points.push_back(map[i]);
  finishCloud(*stat);
  finishCloud(*dyn);
  if (dynamicCloud)
    *dynamicCloud = std::move(*dyn);
  else
    dynamicCloud = dyn;
  return stat;
}
