// Cases 2 and 3 of the point classification: a point behind (case 2) or in
// front of (case 3) earlier points of its direction, followed back through
// older depth maps with a steady speed. One design, parameterised by case.
#include <algorithm>
#include <array>
#include <cmath>

#include "wembo_refine/DynObjFilter.h"

// The settings and record fields one occlusion case uses.
struct DynObjFilter::OcclusionCase {
  bool behind;  // case 2: the later point lies behind the earlier one
  // v_min turns a time gap into a range margin and acc bounds the speed change between two steps;
  // occ_depth belongs to the entry test and pair_depth to the pairing of two records.
  float v_min, acc, occ_depth, pair_depth, occ_hor, occ_ver;
  float map_depth, map_hor, map_ver, interp_thr;
  bool interp_en;
  float cons_depth, cons_depth_max, cons_hor, cons_ver, k_depth;
  float k_depth_max, d_depth_max;
  int steps_needed;
  int occ_hor_num, occ_ver_num, map_hor_num, map_ver_num, cons_hor_num, cons_ver_num;
  // Pointers to members let the shared code read and write either the case 2 or the case 3 fields
  // of a record.
  std::array<int, 3> DynPoint::*match;
  std::array<float, 3> DynPoint::*match_angles;
  int DynPoint::*steps;

  // Extra depth margin for far points, zero up to d_depth_max: with d_depth_max 50 and k_depth_max
  // 0.01, a range of 80 adds 0.3 and a range of 40 adds nothing.
  float slope(float range) const { return std::max(0.0f, (range - d_depth_max) * k_depth_max); }
  // Range gain of a step from the earlier to the later range.
  float gain(float later, float earlier) const { return behind ? later - earlier : earlier - later; }
};

// The values are matched to the fields by position, and many neighbours share a type, so a swapped
// pair would still compile. Both lists must follow the declaration order of OcclusionCase.
DynObjFilter::OcclusionCase DynObjFilter::occlusion_case(bool behind) const {
  if (behind)
    return {true, v_min_thr2, acc_thr2, occ_depth_thr2, occ_depth_thr2, occ_hor_thr2, occ_ver_thr2,
            map_cons_depth_thr2, map_cons_hor_thr2, map_cons_ver_thr2, interp_thr2, case2_interp_en,
            depth_cons_depth_thr2, depth_cons_depth_max_thr2, depth_cons_hor_thr2,
            depth_cons_ver_thr2, k_depth2, k_depth_max_thr2, d_depth_max_thr2, occluded_times_thr2,
            occ_hor_num2, occ_ver_num2, map_cons_hor_num2, map_cons_ver_num2, depth_cons_hor_num2,
            depth_cons_ver_num2, &DynPoint::case2_match, &DynPoint::case2_match_angles,
            &DynPoint::case2_steps};
  // Case 3 pairs with the map-consistency depth margin, not its entry margin.
  return {false, v_min_thr3, acc_thr3, occ_depth_thr3, map_cons_depth_thr3, occ_hor_thr3, occ_ver_thr3,
          map_cons_depth_thr3, map_cons_hor_thr3, map_cons_ver_thr3, interp_thr3, case3_interp_en,
          depth_cons_depth_thr3, depth_cons_depth_max_thr3, depth_cons_hor_thr3,
          depth_cons_ver_thr3, k_depth3, k_depth_max_thr3, d_depth_max_thr3, occluding_times_thr3,
          occ_hor_num3, occ_ver_num3, map_cons_hor_num3, map_cons_ver_num3, depth_cons_hor_num3,
          depth_cons_ver_num3, &DynPoint::case3_match, &DynPoint::case3_match_angles,
          &DynPoint::case3_steps};
}

namespace {

// Points on the border count as outside here and as inside in the closed variant.
bool in_self_box_open(const DynObjFilter& f, const Eigen::Vector3d& s) {
  return s.x() > f.self_x_b && s.x() < f.self_x_f && s.y() > f.self_y_r && s.y() < f.self_y_l;
}

bool in_self_box_closed(const DynObjFilter& f, const Eigen::Vector3d& s) {
  return s.x() >= f.self_x_b && s.x() <= f.self_x_f && s.y() >= f.self_y_r && s.y() <= f.self_y_l;
}

// The record a match names, or null when the map is no longer live or the
// cell no longer holds that position.
const DynPoint* matched_record(const DepthMap& map, const std::array<int, 3>& match) {
  // A match is {map index, cell, position in the cell's list}; the caller resolves the map index,
  // so only the last two are checked here.
  const int cell = match[1];
  const int at = match[2];
  if (cell < 0 || cell >= kDepthMapCells || at < 0) return nullptr;
  const auto& list = map.cells[cell];
  return at < static_cast<int>(list.size()) ? list[at] : nullptr;
}

}  // namespace

// The settings are gathered anew on each call, so a changed threshold takes effect at the next
// check.
bool DynObjFilter::case2_check(DynPoint& point) { return occlusion_check(point, occlusion_case(true)); }
bool DynObjFilter::case3_check(DynPoint& point) { return occlusion_check(point, occlusion_case(false)); }

bool DynObjFilter::case2_occludes(const DynPoint& later, const DynPoint& earlier) const {
  return occludes(later, earlier, occlusion_case(true));
}
bool DynObjFilter::case3_occludes(const DynPoint& later, const DynPoint& earlier) const {
  return occludes(later, earlier, occlusion_case(false));
}
bool DynObjFilter::case2_depth_consistent(const DynPoint& earlier, const DepthMap& map) const {
  return depth_consistent(earlier, map, occlusion_case(true));
}
bool DynObjFilter::case3_depth_consistent(const DynPoint& earlier, const DepthMap& map) const {
  return depth_consistent(earlier, map, occlusion_case(false));
}
bool DynObjFilter::case2_map_consistent(const DynPoint& point, const DepthMap& map,
                                        bool interpolate) const {
  return occlusion_map_consistent(point, map, interpolate, occlusion_case(true));
}
bool DynObjFilter::case3_map_consistent(const DynPoint& point, const DepthMap& map,
                                        bool interpolate) const {
  return occlusion_map_consistent(point, map, interpolate, occlusion_case(false));
}
bool DynObjFilter::case2_find_match(DynPoint& point, const DepthMap& map) const {
  return find_match(point, map, occlusion_case(true));
}
bool DynObjFilter::case3_find_match(DynPoint& point, const DepthMap& map) const {
  return find_match(point, map, occlusion_case(false));
}

// Tests the point against the newest map, then pairs it with an earlier record there and follows
// that record's own pairing from map to map. It succeeds once a chain reaches steps_needed
// pairings. The point's projection, match fields and step count are overwritten on the way, and
// its projection may be left relative to an older map.
bool DynObjFilter::occlusion_check(DynPoint& point, const OcclusionCase& c) {
  if (dataset == 0 && point.marker) return false;
  if (depth_maps.empty()) return false;
  const DepthMap& newest = *depth_maps.back();
  project_point(point, newest.map_index, newest.rotation, newest.position);
  if (!in_depth_grid(point.proj) || point.proj.range < 0) {
    // This status also bars the record from later pairings, since occludes refuses an invalid
    // earlier record.
    point.status = DynPoint::kInvalid;
    return false;
  }
  // The copy is needed because the chain below projects point into older maps, while the remaining
  // candidates must still be compared with its view from the newest one.
  const DynPoint q = point;  // the record as seen from the newest map
  const DepthProjection& qp = q.proj;

  // Entry: against the deepest (case 2) or nearest (case 3) record of the cell.
  float margin = c.slope(qp.range) + c.occ_depth;
  const auto& own = newest.cells[qp.cell];
  bool enters = false;
  if (!own.empty()) {
    const int at = c.behind ? newest.deepest[qp.cell] : newest.nearest[qp.cell];
    if (at < 0 || at >= static_cast<int>(own.size())) return false;
    const DynPoint& ref = *own[at];
    // The margin never exceeds what v_min covers in the elapsed time: with 0.1 between the records
    // and a v_min of 0.5 it is at most 0.05.
    margin = std::min(margin, static_cast<float>(point.time - ref.time) * c.v_min);
    const float l = ref.proj.range;
    enters = c.behind ? qp.range > l + margin : qp.range < l - margin;
  } else {
    // With an empty cell there is no range to compare, so case 2 asks only that the range exceed
    // the margin, and case 3 cannot enter.
    enters = c.behind && qp.range > margin;
  }
  if (!enters) return false;
  // A point that agrees with static points of an earlier time is explained by the static scene, so
  // no pairing is tried.
  if (occlusion_map_consistent(q, newest, c.interp_en, c)) return false;

  const int newest_pos = static_cast<int>(depth_maps.size()) - 1;
  int steps = 0;
  bool search_over = false;
  for (int dc = -c.occ_hor_num; dc <= c.occ_hor_num && !search_over; ++dc) {
    for (int dr = -c.occ_ver_num; dr <= c.occ_ver_num && !search_over; ++dr) {
      const int cell = depth_neighbour_cell(qp.column, qp.row, dc, dr);
      if (cell < 0) continue;
      // Passes over cells that cannot hold a partner: in case 2 even the nearest record lies
      // beyond the point, in case 3 even the farthest lies before it.
      if (c.behind ? newest.min_depth[cell] > qp.range : newest.max_depth[cell] < qp.range) continue;
      const auto& list = newest.cells[cell];
      for (int n = 0; n < static_cast<int>(list.size()) && !search_over; ++n) {
        const DynPoint& first = *list[n];
        if (!occludes(q, first, c) || !depth_consistent(first, newest, c)) continue;
        // One pairing is enough here, so the search ends without storing a match in the record.
        if (c.behind && c.steps_needed < 2) {
          steps = 1;
          search_over = true;
          break;
        }
        // Storing the match lets a later chain that reaches this record follow it without a new
        // search. The map is named by its map_index, which map_position turns into a place in
        // depth_maps when needed.
        point.*c.match = {newest.map_index, cell, n};
        point.*c.match_angles = {qp.hor_angle, qp.ver_angle, qp.range};
        steps = 1;
        // Follow the pairing back through the older maps.
        DynPoint k = first;
        int pos = newest_pos - 1;
        // Speed is range gained per unit of time: in case 2, going from 11.8 to 12.0 in 0.1 gives
        // 2. It is taken to hold at the middle of the interval, hence mid_time.
        float speed = c.gain(qp.range, first.proj.range) / static_cast<float>(point.time - first.time);
        double mid_time = (first.time + point.time) / 2;
        while (pos >= 0) {
          const std::array<int, 3>& m = k.*c.match;
          // A stored match is used while its map can still be found; otherwise k is projected into
          // the map at pos and paired afresh.
          int match_pos = m[0] < 0 ? -1 : map_position(m[0]);
          if (match_pos < 0) {
            const DepthMap& older = *depth_maps[pos];
            project_point(k, older.map_index, older.rotation, older.position);
            if (!find_match(k, older, c)) break;
            match_pos = map_position((k.*c.match)[0]);
            if (match_pos < 0) break;
          }
          const DepthMap& rmap = *depth_maps[match_pos];
          const DynPoint* r = matched_record(rmap, k.*c.match);
          if (!r) break;
          project_point(point, rmap.map_index, rmap.rotation, rmap.position);
          // Outside this map's grid the record has no neighbourhood to follow.
          if (!in_depth_grid(point.proj)) break;
          // Agreement with static points of an older map ends the whole search, not just this
          // chain. With steps_needed at 2 or more the count is still short here, so the check
          // returns false.
          if (occlusion_map_consistent(point, rmap, c.interp_en, c)) {
            search_over = true;
            break;
          }
          // The range saved with the match is the one seen from the map where the pairing was
          // made, so it can be compared with r's range; k's current projection may refer to
          // another map.
          const float k_range = (k.*c.match_angles)[2];
          const float speed2 = c.gain(k_range, r->proj.range) / static_cast<float>(k.time - r->time);
          const double mid_time2 = (r->time + k.time) / 2;
          // The chain must also hold for the original point, seen from this older map, and not
          // only between k and r.
          if (!occludes(point, *r, c) || !depth_consistent(*r, rmap, c)) break;
          // The allowed speed change grows with the time between the two midpoints: acc 10 and
          // midpoints 0.1 apart allow less than 1. The negated form also ends the chain on NaN.
          if (!(c.acc * (mid_time - mid_time2) > std::fabs(speed - speed2))) break;
          // The first pairing already counted as 1, so steps_needed 3 takes two older pairings.
          if (++steps >= c.steps_needed) {
            point.*c.steps = steps;
            return true;
          }
          // The earlier record becomes the later one of the next step, and pos moves below the map
          // just used so that any new search goes further back.
          k = *r;
          pos = match_pos - 1;
          speed = speed2;
          mid_time = mid_time2;
        }
        // A chain that fell short gives nothing to the next candidate, which starts again at 1.
        if (steps >= c.steps_needed) search_over = true;
      }
    }
  }
  // Reached when a single pairing suffices or the candidates ran out.
  if (steps >= c.steps_needed) {
    point.*c.steps = steps;
    return true;
  }
  return false;
}

// Both projections must come from the same map, since ranges and angles are compared directly.
// Equal or reversed times never pair. With dt 0.1, v_min 1 and a depth margin of 0.15, the smaller
// value 0.1 applies: in case 2 a later range of 10.2 passes against 10.0 and 10.05 does not.
bool DynObjFilter::occludes(const DynPoint& later, const DynPoint& earlier,
                            const OcclusionCase& c) const {
  if (dataset == 0 && (later.marker || earlier.marker)) return false;
  if (earlier.status == DynPoint::kInvalid) return false;
  if (in_self_box_open(*this, later.local) || in_self_box_open(*this, earlier.local)) return false;
  const float dt = static_cast<float>(later.time - earlier.time);
  if (!(dt > 0)) return false;
  const float margin = std::min(dt * c.v_min, c.slope(later.proj.range) + c.pair_depth);
  const bool deeper = c.behind ? later.proj.range > earlier.proj.range + margin
                               : earlier.proj.range > later.proj.range + margin;
  return deeper && std::fabs(later.proj.hor_angle - earlier.proj.hor_angle) < c.occ_hor &&
         std::fabs(later.proj.ver_angle - earlier.proj.ver_angle) < c.occ_ver;
}

// Compares the earlier record with neighbours of about the same time in this map. All of them
// count towards near, but only static ones are judged by range, so a record whose neighbours are
// all non-static passes.
bool DynObjFilter::depth_consistent(const DynPoint& earlier, const DepthMap& map,
                                    const OcclusionCase& c) const {
  const DepthProjection& b = earlier.proj;
  if (!in_depth_grid(b)) return false;
  int near = 0, agree = 0, nearer = 0, farther = 0;
  float sum = 0.0f;
  for (int dc = -c.cons_hor_num; dc <= c.cons_hor_num; ++dc) {
    for (int dr = -c.cons_ver_num; dr <= c.cons_ver_num; ++dr) {
      const int cell = depth_neighbour_cell(b.column, b.row, dc, dr);
      if (cell < 0) continue;
      for (const DynPoint* q : map.cells[cell]) {
        if (!(std::fabs(q->time - earlier.time) < frame_dur) ||
            !(std::fabs(q->proj.hor_angle - b.hor_angle) < c.cons_hor) ||
            !(std::fabs(q->proj.ver_angle - b.ver_angle) < c.cons_ver))
          continue;
        ++near;
        if (q->status != DynPoint::kStatic) continue;
        const float diff = b.range - q->proj.range;
        if (std::fabs(diff) < c.cons_depth_max) {
          ++agree;
          sum += std::fabs(diff);
        } else if (diff > 0) {
          ++nearer;
        } else {
          ++farther;
        }
      }
    }
  }
  // A record with no neighbour in the window cannot be confirmed and is refused.
  if (near == 0) return false;
  // If earlier is itself a static record of this map it adds a zero difference, so dividing by
  // agree - 1 averages over the others: 0, 0.1 and 0.3 give 0.2. The limit grows with range but
  // never falls below cons_depth.
  if (agree > 1 && sum / static_cast<float>(agree - 1) > std::max(b.range * c.k_depth, c.cons_depth))
    return false;
  // Static neighbours well nearer and well farther at once mean the record lies between surfaces,
  // and it is refused; neighbours off to one side only are accepted.
  return !(nearer > 0 && farther > 0);
}

// Looks for a static record more than frame_dur away in time, in nearly the same direction and at
// a matching range; one is enough. Only when none is found, and interpolation is on, is the range
// compared with a depth interpolated from the map.
bool DynObjFilter::occlusion_map_consistent(const DynPoint& point, const DepthMap& map,
                                            bool interpolate, const OcclusionCase& c) const {
  const DepthProjection& a = point.proj;
  if (!in_depth_grid(a)) return false;
  const float m = c.slope(a.range) + c.map_depth;
  for (int dc = -c.map_hor_num; dc <= c.map_hor_num; ++dc) {
    for (int dr = -c.map_ver_num; dr <= c.map_ver_num; ++dr) {
      const int cell = depth_neighbour_cell(a.column, a.row, dc, dr);
      if (cell < 0) continue;
      if (map.max_depth[cell] > a.range + m && map.min_depth[cell] < a.range - m) continue;
      for (const DynPoint* q : map.cells[cell]) {
        if (q->status != DynPoint::kStatic || !(std::fabs(point.time - q->time) > frame_dur))
          continue;
        const float diff = q->proj.range - a.range;
        // Case 2 needs the ranges to agree on both sides, while case 3 also accepts any static
        // record nearer than the point.
        const bool close = c.behind ? std::fabs(diff) < m : diff < m;
        if (close && std::fabs(a.hor_angle - q->proj.hor_angle) < c.map_hor &&
            std::fabs(a.ver_angle - q->proj.ver_angle) < c.map_ver)
          return true;
      }
    }
  }
  if (!interpolate) return false;
  if (in_self_box_closed(*this, point.local)) return false;
  const float z = interpolate_depth_all(point, map);
  const int newest_index = depth_maps.empty() ? map.map_index : depth_maps.back()->map_index;
  // The tolerance widens with the age of the map: with newest index 10, map index 8 and interp_thr
  // 0.1, k is 3 and the limit 0.3.
  const float k = static_cast<float>(newest_index - map.map_index + 1);
  return k * c.interp_thr > std::fabs(a.range - z);
}

// Takes the first acceptable record in scan order, not the closest one. The point must already be
// projected into this map; its match fields are written only on success.
bool DynObjFilter::find_match(DynPoint& point, const DepthMap& map, const OcclusionCase& c) const {
  const DepthProjection& p = point.proj;
  if (!in_depth_grid(p)) return false;
  for (int dc = -c.occ_hor_num; dc <= c.occ_hor_num; ++dc) {
    for (int dr = -c.occ_ver_num; dr <= c.occ_ver_num; ++dr) {
      const int cell = depth_neighbour_cell(p.column, p.row, dc, dr);
      if (cell < 0 || map.min_depth[cell] > p.range) continue;
      const auto& list = map.cells[cell];
      for (int j = 0; j < static_cast<int>(list.size()); ++j) {
        if (occludes(point, *list[j], c) && depth_consistent(*list[j], map, c)) {
          point.*c.match = {map.map_index, cell, j};
          point.*c.match_angles = {p.hor_angle, p.ver_angle, p.range};
          return true;
        }
      }
    }
  }
  return false;
}
