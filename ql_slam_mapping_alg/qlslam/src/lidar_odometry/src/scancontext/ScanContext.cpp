/*
 * Condenses each key frame's cloud into a polar height grid and looks for the stored frame whose
 * grid matches a given one best under rotation. The store builds the grid, derives both keys from
 * it and appends all three, so one index means the same key frame in all three vectors. A search
 * narrows in stages: ring keys rank the window, sector keys give a coarse rotation, and whole
 * grids are compared only near that rotation. Smaller distances are better throughout, and frames
 * must be stored before they can be searched.
 */
#include "scancontext/ScanContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ql::qlslam_mapper {

namespace {

constexpr double kEmptyCell = -1000.0;
// Start value of the minimum searches; a cosine distance is at most about 2, so any real result
// replaces it.
constexpr double kFarDistance = 10000000.0;

double degrees(double radians) { return radians * 180.0 / M_PI; }

// Azimuth in [0, 360) degrees, by quadrant.
double azimuthDegrees(double x, double y) {
  // With x = 0 the quotient is infinite and atan gives 90 degrees; 0/0 cannot occur because the
  // caller drops points nearer than 1 m.
  if (x >= 0.0 && y >= 0.0) return degrees(std::atan(y / x));
  if (x < 0.0 && y >= 0.0) return 180.0 - degrees(std::atan(-y / x));
  if (x < 0.0 && y < 0.0) return 180.0 + degrees(std::atan(y / x));
  return 360.0 - degrees(std::atan(-y / x));
}

// Shifts non-negative modulo n.
int wrap(int value, int n) {
  // The remainder takes the sign of value: for -2 and n = 60 it is -2, and adding n gives 58.
  const int r = value % n;
  return r < 0 ? r + n : r;
}

}  // namespace

ScanContextParams ScanContextParams::from(const ParamServer& p) {
  ScanContextParams s;
  s.rings = p.PC_NUM_RING;
  s.sectors = p.PC_NUM_SECTOR;
  s.maxRadius = p.PC_MAX_RADIUS;
  s.excludeRecent = p.NUM_EXCLUDE_RECENT;
  s.candidates = p.NUM_CANDIDATES_FROM_TREE;
  s.searchRatio = p.SEARCH_RATIO;
  s.distThreshold = p.SC_DIST_THRES;
  return s;
}

ScanContextDescriptor scanContextDescriptor(const ScanContextParams& p, const pcl::PointCloud<pcl::PointXYZI>& cloud) {
  const int rings = std::max(p.rings, 0);
  const int sectors = std::max(p.sectors, 0);
  ScanContextDescriptor d = ScanContextDescriptor::Constant(rings, sectors, kEmptyCell);
  if (rings == 0 || sectors == 0) return d;
  for (const pcl::PointXYZI& point : cloud.points) {
    const float r = std::sqrt(point.x * point.x + point.y * point.y);
    // Written as a negated comparison so that a NaN radius is dropped as well.
    if (!(r <= p.maxRadius) || r < 1.0f) continue;
    const double theta = azimuthDegrees(point.x, point.y);
    const float ring_f = std::ceil(r / p.maxRadius * static_cast<float>(rings));
    const double sector_f = std::ceil(theta / 360.0 * static_cast<double>(sectors));
    // Ceil counts from 1: with 20 rings and an 80 m radius, r = 10 gives 2.5, then 3, then row 2.
    // The clamp catches 0, such as azimuth 0, which would otherwise become index -1.
    const int ring = static_cast<int>(std::clamp(ring_f, 1.0f, static_cast<float>(rings))) - 1;
    const int sector = static_cast<int>(std::clamp(sector_f, 1.0, static_cast<double>(sectors))) - 1;
    double& cell = d(ring, sector);
    if (point.z > cell) cell = point.z;
  }
  // Done only after all points, so that heights below 0 can still win their cell.
  for (Eigen::Index i = 0; i < d.size(); ++i)
    if (d.data()[i] == kEmptyCell) d.data()[i] = 0.0;
  return d;
}

ScanContextRingKey scanContextRingKey(const ScanContextDescriptor& d) {
  if (d.cols() == 0) return ScanContextRingKey::Zero(d.rows());
  // Turning the sensor about its vertical axis mainly moves columns, which leaves row means alone,
  // so ring keys compare without a known rotation.
  return d.rowwise().mean();
}

ScanContextSectorKey scanContextSectorKey(const ScanContextDescriptor& d) {
  if (d.rows() == 0) return ScanContextSectorKey::Zero(d.cols());
  return d.colwise().mean();
}

double scanContextKeyDistance(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  const double na = a.norm();
  const double nb = b.norm();
  if (na == 0.0 || nb == 0.0 || a.size() != b.size()) return -1.0;
  return 1.0 - a.dot(b) / (na * nb);
}

ScanContextDescriptor scanContextShift(const ScanContextDescriptor& d, int n) {
  const int sectors = static_cast<int>(d.cols());
  if (n == 0 || sectors == 0) return d;
  ScanContextDescriptor out(d.rows(), d.cols());
  for (int j = 0; j < sectors; ++j) out.col(wrap(j + n, sectors)) = d.col(j);
  return out;
}

double scanContextDirectDistance(const ScanContextDescriptor& a, const ScanContextDescriptor& b) {
  double sum = 0.0;
  int count = 0;
  const Eigen::Index cols = std::min(a.cols(), b.cols());
  for (Eigen::Index j = 0; j < cols; ++j) {
    const double na = a.col(j).norm();
    const double nb = b.col(j).norm();
    // Columns empty on either side are left out of the mean too: common cosines 1.0 and 0.5 give 1
    // - 0.75 = 0.25.
    if (na == 0.0 || nb == 0.0) continue;
    sum += a.col(j).dot(b.col(j)) / (na * nb);
    ++count;
  }
  if (count == 0) return std::numeric_limits<double>::quiet_NaN();
  return 1.0 - sum / count;
}

int scanContextAlign(const ScanContextSectorKey& a, const ScanContextSectorKey& b) {
  const int sectors = static_cast<int>(b.size());
  if (a.size() != b.size()) return 0;
  int best = 0;
  double bestLength = std::numeric_limits<double>::infinity();
  ScanContextSectorKey shifted(sectors);
  for (int s = 0; s < sectors; ++s) {
    // Moves entries the same way as scanContextShift, so the result can be used directly as a grid
    // shift.
    for (int j = 0; j < sectors; ++j) shifted(wrap(j + s, sectors)) = b(j);
    const double length = (a - shifted).norm();
    if (length < bestLength) {
      bestLength = length;
      best = s;
    }
  }
  return best;
}

std::pair<double, int> scanContextDistance(const ScanContextParams& p, const ScanContextDescriptor& query,
                                           const ScanContextDescriptor& candidate) {
  const int sectors = static_cast<int>(candidate.cols());
  double best = kFarDistance;
  int bestShift = 0;
  if (sectors == 0 || query.cols() != candidate.cols() || query.rows() != candidate.rows())
    return {best, bestShift};
  const int s0 = scanContextAlign(scanContextSectorKey(query), scanContextSectorKey(candidate));
  // Half-width of the fine search: ratio 0.1 with 60 sectors gives 3, hence seven shifts from s0 -
  // 3 to s0 + 3.
  const int w = static_cast<int>(std::round(p.searchRatio * 0.5 * sectors));
  std::vector<int> shifts{s0};
  for (int n = 1; n <= w; ++n) {
    shifts.push_back(wrap(s0 + n, sectors));
    shifts.push_back(wrap(s0 - n, sectors));
  }
  // Ascending order with the strict comparison below lets the smaller shift win a tie.
  std::sort(shifts.begin(), shifts.end());
  for (const int s : shifts) {
    const double d = scanContextDirectDistance(query, scanContextShift(candidate, s));
    // A NaN comparison is false: a pair without common columns never wins.
    if (d < best) {
      best = d;
      bestShift = s;
    }
  }
  return {best, bestShift};
}

ScanContextStore::ScanContextStore(const ParamServer& params) : params_(params) {
  // Computed once here, while the other parameters are read anew on each call; params is held by
  // reference and must outlive the store.
  sectorAngle_ = static_cast<float>(360.0 / static_cast<double>(params.PC_NUM_SECTOR));
}

void ScanContextStore::scanContextMakeAndStore(const pcl::PointCloud<pcl::PointXYZI>& cloud) {
  ScanContextDescriptor d = scanContextDescriptor(ScanContextParams::from(params_), cloud);
  ringKeys.push_back(scanContextRingKey(d));
  sectorKeys.push_back(scanContextSectorKey(d));
  // Moved last, because both keys are computed from d.
  descriptors.push_back(std::move(d));
}

std::pair<int, float> ScanContextStore::scanContextFindLoop(int cur, int cand, int span) const {
  const ScanContextParams p = ScanContextParams::from(params_);
  const int n = static_cast<int>(descriptors.size());
  if (n < p.excludeRecent + 1 || cur < 0 || cur >= n) return {-1, 0.0f};
  const int first = std::max(0, cand - span);
  // Exclusive bound: with n = 100, cand = 95 and span = 10 the window is 85 to 98, so the newest
  // frame stays out.
  const int end = std::min(cand + span, n - 1);
  std::vector<std::pair<double, int>> ranked;
  for (int j = first; j < end; ++j) ranked.emplace_back(scanContextKeyDistance(ringKeys[cur], ringKeys[j]), j);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const std::pair<double, int>& a, const std::pair<double, int>& b) { return a.first < b.first; });
  double best = kFarDistance;
  int bestIndex = 0;
  int bestShift = 0;
  const std::size_t compared = std::min(ranked.size(), static_cast<std::size_t>(std::max(p.candidates, 0)));
  for (std::size_t i = 0; i < compared; ++i) {
    const int j = ranked[i].second;
    const std::pair<double, int> d = scanContextDistance(p, descriptors[cur], descriptors[j]);
    if (d.first < best) {
      best = d.first;
      bestIndex = j;
      bestShift = d.second;
    }
  }
  // Shift 5 at 6 degrees per sector gives 30 degrees, about 0.524 rad. Shifts are never negative,
  // so neither is the yaw, and it is returned even when the index is -1.
  const float yaw = static_cast<float>(bestShift * sectorAngle_ * M_PI / 180.0);
  return {p.distThreshold > best ? bestIndex : -1, yaw};
}

}  // namespace ql::qlslam_mapper
