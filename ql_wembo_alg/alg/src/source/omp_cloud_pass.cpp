#include "source/omp_cloud_pass.h"

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr int kLines = 4;
constexpr std::size_t kReserve = 10000;
constexpr double kMaxNeighbourGapNs = 50000.0;  // per neighbour step
constexpr double kMaxRangeM = 5.0;
constexpr double kMinGapM = 0.04;

double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

void mark_line(std::vector<LivoxPointXYZIRT*>& list) {
  const int k = 1;
  const int n = static_cast<int>(list.size());
  if (n < 12)
    return;
  for (int i = k; i < n - k; ++i) {
    LivoxPointXYZIRT& p = *list[i];
    const LivoxPointXYZIRT& a = *list[i - k];
    const LivoxPointXYZIRT& b = *list[i + k];
    if (b.timestamp - a.timestamp > kMaxNeighbourGapNs * k)
      continue;
    const double range = norm3(p.x, p.y, p.z);
    if (range >= kMaxRangeM)
      continue;
    // Differences in float, widened to double.
    const float bpx = b.x - p.x, bpy = b.y - p.y, bpz = b.z - p.z;
    const float apx = a.x - p.x, apy = a.y - p.y, apz = a.z - p.z;
    if (norm3(bpx, bpy, bpz) < kMinGapM && norm3(apx, apy, apz) < kMinGapM)
      continue;
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const double denom = norm3(dx, dy, dz) * range;
    if (denom == 0.0)
      continue;
    double c = (static_cast<double>(dx) * p.x + static_cast<double>(dy) * p.y + static_cast<double>(dz) * p.z) /
               denom;
    // Rounding may push a collinear chord just past +-1.
    c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
    const double angle_deg = std::acos(c) * 180.0 / M_PI;
    if (angle_deg < 25.0 || angle_deg > 155.0)
      p.intensity = -1.0f;
  }
}

}  // namespace

void omp_cloud_pass(const std::shared_ptr<pcl::PointCloud<LivoxPointXYZIRT>>& frame) {
  if (!frame)
    return;
  // The line lists keep their storage from call to call; calls are serialised
  // because the lists are shared.
  static std::mutex store_mutex;
  static std::array<std::vector<LivoxPointXYZIRT*>, kLines> lines;
  std::lock_guard<std::mutex> lock(store_mutex);
  for (auto& list : lines) {
    list.clear();
    if (list.capacity() < kReserve)
      list.reserve(kReserve);
  }
  for (auto& pt : frame->points)
    if (pt.line < kLines)
      lines[pt.line].push_back(&pt);
  // Four lines of a few thousand points take less time than waking a
  // thread team, and a team woken for every frame keeps its workers spinning
  // between frames: the lines are marked one after the other.
  for (auto& list : lines)
    mark_line(list);
}
