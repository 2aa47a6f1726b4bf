// Case 1 of the point classification (a point in front of the remembered
// static surface) and the depth interpolation shared by all three cases.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "wembo_refine/DynObjFilter.h"

namespace {

// Tolerances around a point's range d: static depth counts as in front of the point below d -
// near_margin and as behind it above d + far_margin.
struct Margins {
  float near_margin;
  float far_margin;
};

// Points of the 666 frames get four times wider case-1 margins.
constexpr float kMarkerFactor = 4.0f;

// Each margin is a constant plus a slope that starts at its d_depth threshold; max() keeps shorter
// ranges from shrinking it. With d = 10, threshold 0.15, slope 0.01 and base 0.15 the margin is
// 0.0985 + 0.15 = 0.2485.
Margins case1_margins(const DynObjFilter& f, const DynPoint& p) {
  const float d = p.proj.range;
  Margins m{std::max(0.0f, (d - f.d_depth_min_thr1) * f.k_depth_min_thr1) + f.enter_min_thr1,
            std::max(0.0f, (d - f.d_depth_max_thr1) * f.k_depth_max_thr1) + f.enter_max_thr1};
  if (f.dataset == 0 && p.marker) {
    m.near_margin *= kMarkerFactor;
    m.far_margin *= kMarkerFactor;
  }
  return m;
}

// Whether cell (column, row) of the map holds references; rows outside the
// grid hold none.
bool has_references(const DepthMap& map, int column, int row) {
  if (row < 0 || row >= kDepthMapRows) return false;
  const int cell = column * kDepthMapRows + row;
  if (cell < 0 || cell >= kDepthMapCells) return false;
  return !map.cells[cell].empty();
}

}  // namespace

// Turns a map index into a position in depth_maps by its distance from the front map, which relies
// on consecutive indices. With front index 7 and five maps, 9 gives 2 and 12 gives -1. The
// subtraction is done in 64 bits so that it cannot overflow.
int DynObjFilter::map_position(int map_index) const {
  if (depth_maps.empty()) return -1;
  const long long pos = static_cast<long long>(map_index) - depth_maps.front()->map_index;
  return pos >= 0 && pos < static_cast<long long>(depth_maps.size()) ? static_cast<int>(pos) : -1;
}

// Votes over the maps from newest to oldest: a map supports case 1 when the point enters its
// static depth range and no static record there explains the point. At least occluded_map_thr1
// maps must agree.
bool DynObjFilter::case1_check(DynPoint& point) {
  const int n = static_cast<int>(depth_maps.size());
  if (n == 0) return occluded_map_thr1 <= 0;
  int supporting = 0;
  int visited = 0;
  for (auto it = depth_maps.rbegin(); it != depth_maps.rend(); ++it) {
    const DepthMap& map = **it;
    // Rewrites point.proj for this map, and both checks below read it, so it has to come first in
    // each round.
    project_point(point, map.map_index, map.rotation, map.position);
    // A projection outside the grid has no cell in this map to compare with.
    if (in_depth_grid(point.proj) && case1_enter(point, map) &&
        !case1_map_consistent(point, map, case1_interp_en))
      ++supporting;
    ++visited;
    if (supporting >= occluded_map_thr1) return true;
    // Stops once the remaining maps cannot reach the threshold. With five maps and a threshold of
    // 3, three maps without support leave 0 + 2 < 3.
    if (supporting + (n - visited) < occluded_map_thr1) return false;
  }
  return supporting >= occluded_map_thr1;
}

// Compares the range with the static limits lo and hi of the cell, or of its neighbourhood if the
// cell is empty. Limits left at 0 satisfy neither depth comparison, so a direction without static
// depth gives false unless stop_object_detect applies.
bool DynObjFilter::case1_enter(const DynPoint& point, const DepthMap& map) const {
  const DepthProjection& p = point.proj;
  if (!in_depth_grid(p)) return false;
  const int cell = p.cell;
  const float d = p.range;
  float lo = 0.0f;
  float hi = 0.0f;
  if (!map.cells[cell].empty()) {
    lo = map.static_min[cell];
    hi = map.static_max[cell];
  } else if (p.row <= pixel_fov_up && p.row > pixel_fov_down && p.column <= pixel_fov_left &&
             p.column >= pixel_fov_right) {
    // Returns both above and below in the column mean the sensor looked
    // through this direction: no static depth to compare with.
    bool below = false;
    for (int row = p.row; row >= std::max(pixel_fov_down, 0) && !below; --row)
      below = has_references(map, p.column, row);
    bool above = false;
    for (int row = p.row; row <= std::min(pixel_fov_up, kDepthMapRows - 1) && !above; ++row)
      above = has_references(map, p.column, row);
    if (!(below && above)) std::tie(lo, hi) = case1_depth_range(point, map);
  }
  const Margins m = case1_margins(*this, point);
  // True in front of all static depth or in a gap within it. With margins of 0.15 and lo = 10, a
  // range of 9.8 passes and 9.9 does not; with lo = 5 and hi = 12, a range of 8 lies in the gap.
  if (d < lo - m.far_margin || (lo < d - m.near_margin && hi > d + m.far_margin)) return true;
  // No static depth at all: a cell that holds only other records still counts if the point is less
  // than 1.0 beyond its deepest one.
  if (stop_object_detect && lo < 0.0001f && hi < 0.0001f)
    return !map.cells[cell].empty() && map.max_depth[cell] + 1.0f > d;
  return false;
}

// Merges the static limits of the non-empty cells around the point. Near-zero limits count as
// unset; cells with 4 to 6 and 5 to 9 merge to {4, 9}.
std::pair<float, float> DynObjFilter::case1_depth_range(const DynPoint& point,
                                                        const DepthMap& map) const {
  float lo = 0.0f;
  float hi = 0.0f;
  if (!in_depth_grid(point.proj)) return {lo, hi};
  for (int i = -checkneighbor_range; i <= checkneighbor_range; ++i) {
    for (int j = -checkneighbor_range; j <= checkneighbor_range; ++j) {
      const long long cell =
          static_cast<long long>(point.proj.column + i) * kDepthMapRows + point.proj.row + j;
      if (cell < 0 || cell >= kDepthMapCells || map.cells[cell].empty()) continue;
      const float cell_min = map.static_min[cell];
      const float cell_max = map.static_max[cell];
      if (!(lo > 0.0001f && lo < cell_min)) lo = cell_min;
      if (!(hi > 0.0001f && hi > cell_max)) hi = cell_max;
    }
  }
  return {lo, hi};
}

// Looks for a static record that explains the point, first by direct comparison, then, if asked,
// by interpolated depth. True speaks against case 1. point.proj must belong to the given map.
bool DynObjFilter::case1_map_consistent(DynPoint& point, const DepthMap& map, bool interpolate) {
  const DepthProjection& p = point.proj;
  if (!in_depth_grid(p)) return false;
  const float d = p.range;
  const float r = std::max(blind_dis, d);
  float a = std::max(map_cons_hor_thr1, map_cons_hor_dis1 / r);
  float e = std::max(map_cons_ver_thr1, map_cons_ver_dis1 / r);
  float depth = std::max(0.0f, (d - d_depth_max_thr1) * k_depth_max_thr1) + map_cons_depth_thr1;
  const Margins m = case1_margins(*this, point);
  if (dataset == 0 && point.marker) depth *= kMarkerFactor;
  // Close to the horizontal plane of the map's frame the tolerances are widened. This has to
  // precede the window sizes below, or the scan would miss cells that the wider angles allow.
  if (enlarge_z_thr1 / 57.3f > std::fabs(p.ver_angle)) {
    depth *= enlarge_depth;
    a *= enlarge_angle;
    e *= enlarge_angle;
  }
  const int nh = depth_grid_index(std::ceil(a / hor_resolution_max));
  const int nv = depth_grid_index(std::ceil(e / ver_resolution_max));
  for (int dc = -nh; dc <= nh; ++dc) {
    for (int dr = -nv; dr <= nv; ++dr) {
      const int cell = depth_neighbour_cell(p.column, p.row, dc, dr);
      if (cell < 0) continue;
      // Rejects a whole cell by its static limits. This can be stricter than the test per record:
      // with d = 10 and a margin of 0.15, a static_max of 9.8 drops the cell although the gap of
      // 0.2 is below a depth tolerance of 0.5.
      if (d - m.near_margin > map.static_max[cell] || map.static_min[cell] > d + m.far_margin)
        continue;
      for (const DynPoint* q : map.cells[cell]) {
        if (q->status != DynPoint::kStatic) continue;
        const float diff = d - q->proj.range;
        // The second range condition matters only if near_margin exceeds depth, and then only for
        // records nearer than the point.
        if ((std::fabs(diff) < depth || (diff > depth && diff < m.near_margin)) &&
            std::fabs(p.hor_angle - q->proj.hor_angle) < a &&
            std::fabs(p.ver_angle - q->proj.ver_angle) < e)
          return true;
      }
    }
  }
  if (!interpolate) return false;
  const Eigen::Vector3d& s = point.local;
  // Points inside this rectangle of the sensor frame get no interpolation and count as not
  // consistent.
  if (s.x() >= self_x_b && s.x() <= self_x_f && s.y() >= self_y_r && s.y() <= self_y_l)
    return false;
  const float z = interpolate_depth_static(point, map.map_index, map);
  float bound = interp_thr1;
  // The allowed error grows with range: at d = 30 the defaults give 1 + 10 * 0.1 + 1 = 3, while up
  // to d = 20 it stays 1.
  if (d > interp_start_depth1) bound += (d - interp_start_depth1) * interp_kp1 + interp_kd1;
  // Failures come back as special depth values, so they must be ruled out before z is compared
  // with d.
  const bool failed = std::fabs(z - kNoNearbyPoint) < 0.0001f || std::fabs(z - kNoTriangle) < 0.0001f;
  return !failed && std::fabs(z - d) < bound;
}

// Caches the result in the point by the map's distance from the front map, so an entry is valid
// only while the front map stays the same. A magnitude up to 0.001 means not computed yet.
float DynObjFilter::interpolate_depth_static(DynPoint& point, int map_index, const DepthMap& map) {
  const int slot = depth_maps.empty() ? -1 : map_index - depth_maps.front()->map_index;
  const bool cached = slot >= 0 && slot < kMaxDepthMaps;
  if (cached && std::fabs(point.interp_cache[slot]) > 0.001f) return point.interp_cache[slot];
  const float z = interpolate_depth(point, map, true);
  if (cached) point.interp_cache[slot] = z;
  return z;
}

// Accepts neighbours of any status and bypasses the cache, which holds static-only depths.
float DynObjFilter::interpolate_depth_all(const DynPoint& point, const DepthMap& map) const {
  return interpolate_depth(point, map, false);
}

// Collects neighbours in angle space, finds three that enclose the point and blends their ranges.
// The first A in scan order with an enclosing triangle and usable ranges decides; for that A, the
// B and C with the smallest summed angular distance are taken.
float DynObjFilter::interpolate_depth(const DynPoint& point, const DepthMap& map,
                                      bool static_only) const {
  const DepthProjection& p = point.proj;
  // Outside the grid there are no neighbour cells to read.
  if (!in_depth_grid(p)) return kNoNearbyPoint;
  struct Vertex {
    float h, v, range;
  };
  std::vector<Vertex> list;
  Vertex nearest{0.0f, 0.0f, 0.0f};
  float nearest_sum = 0.0f;
  for (int dc = -interp_hor_num; dc <= interp_hor_num; ++dc) {
    for (int dr = -interp_ver_num; dr <= interp_ver_num; ++dr) {
      const int cell = depth_neighbour_cell(p.column, p.row, dc, dr);
      if (cell < 0) continue;
      for (const DynPoint* q : map.cells[cell]) {
        // Records less than frame_dur apart in time are left out, so a point is not interpolated
        // from its own frame.
        if (std::fabs(q->time - point.time) < frame_dur) continue;
        const float dh = std::fabs(q->proj.hor_angle - p.hor_angle);
        const float dv = std::fabs(q->proj.ver_angle - p.ver_angle);
        if (!(dh < interp_hor_thr && dv < interp_ver_thr)) continue;
        if (static_only && q->status != DynPoint::kStatic) continue;
        const Vertex v{q->proj.hor_angle, q->proj.ver_angle, q->proj.range};
        list.push_back(v);
        if (nearest.range < 0.000001f || dh + dv < nearest_sum) {
          nearest = v;
          nearest_sum = dh + dv;
        }
      }
    }
  }
  if (nearest.range < 0.0001f) return kNoNearbyPoint;
  const std::size_t n = list.size();
  if (n < 3) return static_only ? kNoTriangle : kNoNearbyPoint;
  const float h = p.hor_angle;
  const float v = p.ver_angle;
  for (std::size_t ia = 0; ia + 2 < n; ++ia) {
    const Vertex& A = list[ia];
    // Each neighbour is closer than interp_hor_thr + interp_ver_thr, so this start value admits
    // every pair; it then shrinks to the best sum found.
    float best = 2.0f * (interp_hor_thr + interp_ver_thr);
    bool accepted = false;
    float u = 0.0f, o = 0.0f;
    std::size_t ib_best = 0, ic_best = 0;
    for (std::size_t ib = ia + 1; ib + 1 < n; ++ib) {
      const Vertex& B = list[ib];
      const float dist2 = std::fabs(B.v - v) + std::fabs(B.h - h);
      if (!(dist2 < best)) continue;
      for (std::size_t ic = ib + 1; ic < n; ++ic) {
        const Vertex& C = list[ic];
        const float F = dist2 + std::fabs(C.h - h) + std::fabs(C.v - v);
        if (!(F < best)) continue;
        // Twice the signed triangle area and the divisor below; the limit excludes thin triangles.
        // With thresholds of 0.01 the neighbours lie in a square of side 0.02, so it cannot exceed
        // 0.0004.
        const float G = (C.v - A.v) * (B.h - A.h) - (B.v - A.v) * (C.h - A.h);
        if (!(std::fabs(G) > 0.0001f)) continue;
        const float uu = ((C.v - A.v) * (h - A.h) - (C.h - A.h) * (v - A.v)) / G;
        const float oo = -((B.v - A.v) * (h - A.h) - (B.h - A.h) * (v - A.v)) / G;
        if (uu > 0 && uu < 1 && oo > 0 && oo < 1 && uu + oo > 0 && uu + oo < 1) {
          accepted = true;
          u = uu;
          o = oo;
          ib_best = ib;
          ic_best = ic;
          best = F;
        }
      }
    }
    // u and o weigh B and C, and A gets the rest: ranges 10, 11, 12 with u = 0.25 and o = 0.5 give
    // 2.5 + 2.75 + 6 = 11.25.
    if (accepted && list[ib_best].range >= 0.0001f && list[ic_best].range >= 0.0001f)
      return (1.0f - u - o) * A.range + u * list[ib_best].range + o * list[ic_best].range;
  }
  return kNoTriangle;
}
