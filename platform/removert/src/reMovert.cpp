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
constexpr float kSeeThroughFixed_m = 0.1f;
constexpr float kSeeThroughShare = 0.01f;
constexpr int kMinSetting = 10;  // hundredths of a degree
// Below this many map points a scan's check is cheaper than waking a team.
constexpr long kParallelPoints = 20000;

float seeThroughMargin(float range_m) { return kSeeThroughFixed_m + kSeeThroughShare * range_m; }

bool finitePoint(const PointXYZRGBITime& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// atan2 within 1e-5 rad (0.0006 degree), a fraction of the smallest pixel,
// at a quarter of the library call's cost: the projection of every map
// point into every scan is the removal's whole work.
float removertAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float hi = std::max(ax, ay), lo = std::min(ax, ay);
  if (hi == 0.0f)
    return 0.0f;
  const float z = lo / hi, z2 = z * z;
  float a = z * (0.99997726f +
                 z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f + z2 * -0.01172120f)))));
  if (ay > ax)
    a = static_cast<float>(M_PI / 2) - a;
  if (x < 0.0f)
    a = static_cast<float>(M_PI) - a;
  return y < 0.0f ? -a : a;
}

// A spherical range image of one scan in its sensor frame. The pixels are
// held densely (at the smallest pixel, 6.5 M floats) so that a lookup is
// one read; only the pixels a scan touched are cleared for the next one.
class RemovertRangeImage {
 public:
  explicit RemovertRangeImage(int setting)
      : m_pixel_deg(std::max(setting, kMinSetting) / 100.0),
        m_cols(static_cast<int>(std::ceil(360.0 / m_pixel_deg))),
        m_rows(static_cast<int>(std::ceil(180.0 / m_pixel_deg)) + 1),
        m_cells(static_cast<std::size_t>(m_cols) * static_cast<std::size_t>(m_rows), 0.0f) {}

  void build(const pcl::PointCloud<PointXYZRGBITime>& scan) {
    for (std::uint32_t pixel : m_touched)
      m_cells[pixel] = 0.0f;
    m_touched.clear();
    m_max_range = 0.0f;
    for (const PointXYZRGBITime& p : scan.points) {
      float range = 0.0f;
      const long pixel = pixelOf(p.x, p.y, p.z, &range);
      if (pixel < 0)
        continue;
      float& cell = m_cells[static_cast<std::size_t>(pixel)];
      if (cell == 0.0f) {
        m_touched.push_back(static_cast<std::uint32_t>(pixel));
        cell = range;
      } else {
        cell = std::min(cell, range);
      }
      m_max_range = std::max(m_max_range, range);
    }
  }

  bool empty() const { return m_touched.empty(); }
  float maxRange() const { return m_max_range; }

  // The pixel of a direction, -1 for the origin or a non-finite point.
  long pixelOf(float x, float y, float z, float* range) const {
    const float horizontal2 = x * x + y * y;
    *range = std::sqrt(horizontal2 + z * z);
    if (!(*range > 0.0f) || !std::isfinite(*range))
      return -1;
    constexpr float kDeg = static_cast<float>(180.0 / M_PI);
    const float azimuth_deg = removertAtan2(y, x) * kDeg;
    const float elevation_deg = removertAtan2(z, std::sqrt(horizontal2)) * kDeg;
    const float pixel = static_cast<float>(m_pixel_deg);
    const int col = std::min(m_cols - 1, std::max(0, static_cast<int>((azimuth_deg + 180.0f) / pixel)));
    const int row = std::min(m_rows - 1, std::max(0, static_cast<int>((elevation_deg + 90.0f) / pixel)));
    return static_cast<long>(row) * m_cols + col;
  }

  // The shortest range in a pixel; 0 when the pixel is empty.
  float rangeAt(long pixel) const { return m_cells[static_cast<std::size_t>(pixel)]; }

 private:
  double m_pixel_deg;
  int m_cols;
  int m_rows;
  std::vector<float> m_cells;  // shortest range per pixel, 0 = no return
  std::vector<std::uint32_t> m_touched;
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
        // Map coordinates are the cloud's stored ones (near the origin for
        // a shifted map), so single precision holds them.
        const Eigen::Matrix4f toScan = inversePoses[k].cast<float>();
        const float maxRange = image.maxRange();
        const auto self = static_cast<std::uint32_t>(k);
#pragma omp parallel for schedule(static) if (n >= kParallelPoints)
        for (long i = 0; i < n; ++i) {
          if (moving[i] || owner[i] == self || !finitePoint(map[i]))
            continue;
          const Eigen::Vector3f q = toScan.topLeftCorner<3, 3>() * map[i].getVector3fMap() + toScan.topRightCorner<3, 1>();
          // Fast reject: no pixel holds a range beyond the scan's longest.
          if (q.squaredNorm() * (1.0f + kSeeThroughShare) * (1.0f + kSeeThroughShare) >= maxRange * maxRange)
            continue;
          float range = 0.0f;
          const long pixel = image.pixelOf(q.x(), q.y(), q.z(), &range);
          if (pixel < 0)
            continue;
          const float seen = image.rangeAt(pixel);
          if (seen > 0.0f && seen > range + seeThroughMargin(range))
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
