#include "ql_removert_alg/reMovert.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {

// A ray of another scan passes a map point when it crosses the point's
// surface plane within this distance of the point (or within one pixel's
// angle of it, when that is less).
constexpr float kPassRadius_m = 0.15f;
// A ray that ends more than this behind the surface plane (measured along
// the normal) saw through the surface; one that ends within it saw the
// surface itself. A few times the range noise, and less than the gap
// between a person or a cart and the wall behind.
constexpr float kSurfaceMargin_m = 0.05f;
// Rays that meet a surface more steeply than this cosine of the angle to
// its normal are too grazing to say on which side of it they end.
constexpr float kMinIncidenceCos = 0.1f;
// Neighbours of a map point that give its surface normal.
constexpr int kNormalNeighbours = 12;
constexpr int kMinSetting = 10;  // hundredths of a degree
// Coarser pixel sizes (twice, four times the caller's) for the points that
// no ray reached at the caller's.
constexpr int kCoarseLevels = 2;
// Below this many map points a scan's check is cheaper than waking a team.
constexpr long kParallelPoints = 20000;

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

// One return of a scan in its sensor frame: unit direction and range.
struct RemovertRay {
  Eigen::Vector3f dir;
  float range;
};

// A spherical image of one scan's rays in its sensor frame: the returns
// sorted by pixel, with each pixel's first return and count held densely
// (at the smallest pixel, 6.5 M cells) so that a lookup is one read; only
// the pixels a scan touched are cleared for the next one.
class RemovertRayImage {
 public:
  explicit RemovertRayImage(int setting)
      : m_pixel_deg(static_cast<float>(std::max(setting, kMinSetting)) / 100.0f),
        m_pixel_rad(m_pixel_deg * static_cast<float>(M_PI / 180.0)),
        m_cols(static_cast<int>(std::ceil(360.0f / m_pixel_deg))),
        m_rows(static_cast<int>(std::ceil(180.0f / m_pixel_deg)) + 1),
        m_first(static_cast<std::size_t>(m_cols) * static_cast<std::size_t>(m_rows), 0u),
        m_count(m_first.size(), 0u) {}

  void build(const pcl::PointCloud<PointXYZRGBITime>& scan) {
    for (std::uint32_t pixel : m_touched)
      m_count[pixel] = 0;
    m_touched.clear();
    m_rays.clear();
    m_max_range = 0.0f;
    m_min_row = m_rows;
    m_max_row = -1;
    std::vector<std::pair<std::uint32_t, RemovertRay>> binned;
    binned.reserve(scan.size());
    for (const PointXYZRGBITime& p : scan.points) {
      float range = 0.0f;
      int row = 0;
      const long pixel = pixelOf(Eigen::Vector3f(p.x, p.y, p.z), &range, &row);
      if (pixel < 0)
        continue;
      binned.push_back({static_cast<std::uint32_t>(pixel), {Eigen::Vector3f(p.x, p.y, p.z) / range, range}});
      m_max_range = std::max(m_max_range, range);
      m_min_row = std::min(m_min_row, row);
      m_max_row = std::max(m_max_row, row);
    }
    std::stable_sort(binned.begin(), binned.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    m_rays.reserve(binned.size());
    for (const auto& [pixel, ray] : binned) {
      if (m_count[pixel] == 0) {
        m_touched.push_back(pixel);
        m_first[pixel] = static_cast<std::uint32_t>(m_rays.size());
      }
      ++m_count[pixel];
      m_rays.push_back(ray);
    }
  }

  bool empty() const { return m_rays.empty(); }
  float maxRange() const { return m_max_range; }
  float pixelRad() const { return m_pixel_rad; }

  // The pixel of a direction (and its row), -1 for the origin or a
  // non-finite point.
  long pixelOf(const Eigen::Vector3f& q, float* range, int* row) const {
    const float horizontal2 = q.x() * q.x() + q.y() * q.y();
    *range = std::sqrt(horizontal2 + q.z() * q.z());
    if (!(*range > 0.0f) || !std::isfinite(*range))
      return -1;
    *row = rowOf(removertAtan2(q.z(), std::sqrt(horizontal2)));
    return static_cast<long>(*row) * m_cols + colOf(removertAtan2(q.y(), q.x()));
  }

  // Calls visit(ray) for every ray in the pixels within `angle` (radians)
  // of the direction of q, q being at the given range.
  template <class Visit>
  void forRaysNear(const Eigen::Vector3f& q, float range, float angle, Visit&& visit) const {
    const float elevation = removertAtan2(q.z(), std::sqrt(q.x() * q.x() + q.y() * q.y()));
    const int row = rowOf(elevation);
    const int dr = 1 + static_cast<int>(angle / m_pixel_rad);
    if (row + dr < m_min_row || row - dr > m_max_row || range <= 0.0f)
      return;
    const int col = colOf(removertAtan2(q.y(), q.x()));
    // Pixels narrow towards the poles: more columns cover the same angle.
    const float cosine = std::max(std::cos(std::fabs(elevation) + angle), 1e-3f);
    const int dc = 1 + static_cast<int>(std::min(angle / (m_pixel_rad * cosine), static_cast<float>(m_cols)));
    // Columns wrap around the circle; a span wider than it is the whole
    // circle, each column once.
    const bool whole = 2 * dc + 1 >= m_cols;
    const int c0 = whole ? 0 : col - dc, c1 = whole ? m_cols - 1 : col + dc;
    for (int r = std::max(row - dr, m_min_row); r <= std::min(row + dr, m_max_row); ++r) {
      for (int c = c0; c <= c1; ++c) {
        const int wrapped = c < 0 ? c + m_cols : (c >= m_cols ? c - m_cols : c);
        const std::size_t pixel = static_cast<std::size_t>(r) * m_cols + wrapped;
        const std::uint32_t n = m_count[pixel];
        for (std::uint32_t k = 0; k < n; ++k)
          visit(m_rays[m_first[pixel] + k]);
      }
    }
  }

 private:
  int rowOf(float elevation) const {
    constexpr float kDeg = static_cast<float>(180.0 / M_PI);
    return std::min(m_rows - 1, std::max(0, static_cast<int>((elevation * kDeg + 90.0f) / m_pixel_deg)));
  }
  int colOf(float azimuth) const {
    constexpr float kDeg = static_cast<float>(180.0 / M_PI);
    return std::min(m_cols - 1, std::max(0, static_cast<int>((azimuth * kDeg + 180.0f) / m_pixel_deg)));
  }

  float m_pixel_deg;
  float m_pixel_rad;
  int m_cols;
  int m_rows;
  std::vector<std::uint32_t> m_first;  // index of a pixel's first ray
  std::vector<std::uint32_t> m_count;  // rays per pixel, 0 = no return
  std::vector<std::uint32_t> m_touched;
  std::vector<RemovertRay> m_rays;  // sorted by pixel
  float m_max_range = 0.0f;
  int m_min_row = 0;
  int m_max_row = -1;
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

// The surface normal at every map point: the direction of least spread of
// its nearest map points. Zero where they cannot tell (too few of them, or
// all on a line); the check then takes the plane across the ray to the
// point.
std::vector<Eigen::Vector3f> removertNormals(
    const std::vector<PointXYZRGBITime, Eigen::aligned_allocator<PointXYZRGBITime>>& map) {
  std::vector<Eigen::Vector3f> normals(map.size(), Eigen::Vector3f::Zero());
  auto xyz = pcl::PointCloud<pcl::PointXYZ>::Ptr(new pcl::PointCloud<pcl::PointXYZ>);
  std::vector<long> source;
  xyz->points.reserve(map.size());
  for (std::size_t i = 0; i < map.size(); ++i)
    if (finitePoint(map[i])) {
      xyz->points.emplace_back(map[i].x, map[i].y, map[i].z);
      source.push_back(static_cast<long>(i));
    }
  if (xyz->size() < 3)
    return normals;
  xyz->width = static_cast<std::uint32_t>(xyz->size());
  xyz->height = 1;
  pcl::KdTreeFLANN<pcl::PointXYZ> tree;
  tree.setInputCloud(xyz);
  const int k = std::min<int>(kNormalNeighbours, static_cast<int>(xyz->size()));
  const long n = static_cast<long>(xyz->size());
#pragma omp parallel
  {
    std::vector<int> index;
    std::vector<float> distance2;
#pragma omp for schedule(static)
    for (long i = 0; i < n; ++i) {
      if (tree.nearestKSearch(xyz->points[static_cast<std::size_t>(i)], k, index, distance2) < 3)
        continue;
      Eigen::Vector3d mean = Eigen::Vector3d::Zero();
      for (int j : index)
        mean += xyz->points[static_cast<std::size_t>(j)].getVector3fMap().cast<double>();
      mean /= static_cast<double>(index.size());
      Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
      for (int j : index) {
        const Eigen::Vector3d d = xyz->points[static_cast<std::size_t>(j)].getVector3fMap().cast<double>() - mean;
        cov += d * d.transpose();
      }
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
      solver.computeDirect(cov);
      const Eigen::Vector3d normal = solver.eigenvectors().col(0);
      // Neighbours along a line (one ring of a sparse scan) leave the
      // plane's turn about that line open.
      if (normal.allFinite() && solver.eigenvalues()(1) > 1e-6 * solver.eigenvalues()(2))
        normals[static_cast<std::size_t>(source[static_cast<std::size_t>(i)])] = normal.normalized().cast<float>();
    }
  }
  return normals;
}

// Rays of one scan that saw through a map point's surface, and rays that
// ended on it.
struct RemovertVotes {
  std::uint32_t through = 0;
  std::uint32_t on = 0;
  bool any() const { return (through | on) != 0; }
  RemovertVotes& operator+=(const RemovertVotes& o) {
    through += o.through;
    on += o.on;
    return *this;
  }
};

// A map point as one scan sees it: its position in the scan's frame, its
// range and its surface plane facing the scan's origin.
struct RemovertSight {
  Eigen::Vector3f q;
  float range = 0.0f;
  Eigen::Vector3f normal;
  float planeOffset = 0.0f;  // normal . q, < 0
};

// One scan's frame for the map points.
class RemovertScanView {
 public:
  RemovertScanView(const Eigen::Matrix4d& inversePose, float maxRange)
      // Map coordinates are the cloud's stored ones (near the origin for a
      // shifted map), so single precision holds them.
      : m_rotation(inversePose.topLeftCorner<3, 3>().cast<float>()),
        m_translation(inversePose.topRightCorner<3, 1>().cast<float>()),
        m_max_range(maxRange) {}

  // False for a point that no ray of the scan can pass: not finite, or at
  // the origin.
  bool sight(const PointXYZRGBITime& p, const Eigen::Vector3f& mapNormal, RemovertSight* s) const {
    if (!finitePoint(p))
      return false;
    s->q = m_rotation * p.getVector3fMap() + m_translation;
    s->range = s->q.norm();
    if (!(s->range > 0.0f))
      return false;
    s->normal = m_rotation * mapNormal;
    if (s->normal.squaredNorm() == 0.0f)
      s->normal = s->q / s->range;
    if (s->normal.dot(s->q) > 0.0f)
      s->normal = -s->normal;
    s->planeOffset = s->normal.dot(s->q);
    return true;
  }
  float maxRange() const { return m_max_range; }

 private:
  Eigen::Matrix3f m_rotation;
  Eigen::Vector3f m_translation;
  float m_max_range;
};

// The rays of an image that pass a point: they cross its plane within
// min(maxRadius, range x passAngle) of it, meeting the plane at more than
// 5.7 degrees. Only a scan that reaches beyond the point can pass it.
RemovertVotes removertVotes(const RemovertRayImage& image, const RemovertSight& s, float maxRadius, float passAngle) {
  RemovertVotes v;
  const float radius = std::min(maxRadius, s.range * passAngle);
  if (s.range - radius >= image.maxRange())
    return v;
  image.forRaysNear(s.q, s.range, radius / s.range, [&](const RemovertRay& ray) {
    const float incidence = s.normal.dot(ray.dir);
    if (incidence > -kMinIncidenceCos)
      return;
    const float crossing = s.planeOffset / incidence;  // along the ray
    if ((crossing * ray.dir - s.q).squaredNorm() >= radius * radius)
      return;
    // Height of the ray's end over the plane, on the scan's side.
    const float height = incidence * (ray.range - crossing);
    if (height < -kSurfaceMargin_m)
      ++v.through;
    else if (height <= kSurfaceMargin_m)
      ++v.on;
  });
  return v;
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
  const std::vector<Eigen::Vector3f> normals = removertNormals(map);

  // Per map point: rays of other scans that saw through its surface, and
  // rays that ended on it, at the caller's pixels.
  std::vector<RemovertVotes> votes(map.size());
  const long n = static_cast<long>(map.size());
  {
    RemovertRayImage image(setting);
    for (std::size_t k = 0; k < scans.size(); ++k) {
      if (progress && progress->isCancelRequested())
        return nullptr;
      if (scans[k] && !scans[k]->empty()) {
        image.build(*scans[k]);
        if (!image.empty()) {
          const RemovertScanView view(inversePoses[k], image.maxRange());
          const auto self = static_cast<std::uint32_t>(k);
#pragma omp parallel for schedule(dynamic, 4096) if (n >= kParallelPoints)
          for (long i = 0; i < n; ++i) {
            if (owner[i] == self)
              continue;
            RemovertSight sight;
            if (view.sight(map[i], normals[i], &sight))
              votes[i] += removertVotes(image, sight, kPassRadius_m, image.pixelRad());
          }
        }
      }
      // The last step is reported when the coarser pixels are done too.
      if (progress && k + 1 < scans.size())
        progress->update(10.0f + 90.0f * static_cast<float>(k + 1) / static_cast<float>(scans.size()));
    }
  }

  // The points that no ray of another scan reached (far ones between the
  // rays of sparse scans) are checked again with pixels, and the distance
  // at which a ray passes a point, twice and four times as large; a point
  // is decided at the finest of them whose rays reached it.
  std::vector<long> unreached;
  for (long i = 0; i < n; ++i)
    if (!votes[i].any() && finitePoint(map[i]))
      unreached.push_back(i);
  if (!unreached.empty()) {
    // The same image answers the larger angles: only the pass distance
    // grows with the pixel, and the search covers it.
    RemovertRayImage image(setting);
    std::vector<std::vector<RemovertVotes>> coarse(kCoarseLevels, std::vector<RemovertVotes>(unreached.size()));
    const long m = static_cast<long>(unreached.size());
    for (std::size_t k = 0; k < scans.size(); ++k) {
      if (!scans[k] || scans[k]->empty())
        continue;
      image.build(*scans[k]);
      if (image.empty())
        continue;
      const RemovertScanView view(inversePoses[k], image.maxRange());
      const auto self = static_cast<std::uint32_t>(k);
#pragma omp parallel for schedule(dynamic, 1024) if (m * kCoarseLevels >= kParallelPoints)
      for (long j = 0; j < m; ++j) {
        const long i = unreached[static_cast<std::size_t>(j)];
        RemovertSight sight;
        if (owner[i] == self || !view.sight(map[i], normals[i], &sight))
          continue;
        for (int level = 0; level < kCoarseLevels; ++level) {
          // A coarser level only for points that the finer one has not
          // reached so far: its count is whole when the point is decided.
          if (level > 0 && coarse[level - 1][j].any())
            break;
          const float scale = static_cast<float>(2 << level);
          coarse[level][j] += removertVotes(image, sight, kPassRadius_m * scale, image.pixelRad() * scale);
        }
      }
    }
    for (std::size_t j = 0; j < unreached.size(); ++j)
      for (int level = 0; level < kCoarseLevels; ++level)
        if (coarse[level][j].any()) {
          votes[unreached[j]] = coarse[level][j];
          break;
        }
  }
  if (progress)
    progress->update(100.0f);

  auto stat = pcl::PointCloud<PointXYZRGBITime>::Ptr(new pcl::PointCloud<PointXYZRGBITime>);
  auto dyn = pcl::PointCloud<PointXYZRGBITime>::Ptr(new pcl::PointCloud<PointXYZRGBITime>);
  for (std::size_t i = 0; i < map.size(); ++i) {
    // Moving when more rays passed through the surface than ended on it.
    const bool moving = votes[i].through > 0 && votes[i].through > votes[i].on;
    (moving ? dyn : stat)->points.push_back(map[i]);
  }
  finishCloud(*stat);
  finishCloud(*dyn);
  if (dynamicCloud)
    *dynamicCloud = std::move(*dyn);
  else
    dynamicCloud = dyn;
  return stat;
}
