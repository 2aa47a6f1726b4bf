/*
 * Turns raw cloud points into classified records and feeds older records into the depth maps.
 * classify_point fills one record of the current buffer and tests it against the existing maps;
 * update_depth_maps later takes queued records that are old enough and writes them to the newest
 * map, starting or recycling maps as time advances. Both rely on project_point, which leaves the
 * projection for the map last asked about in point.proj.
 */
#include <algorithm>
#include <cmath>

#include "wembo_refine/DynObjFilter.h"

namespace {

struct Box {
  double x0, x1, y0, y1, z0, z1;
  bool holds(const Eigen::Vector3d& p) const {
    return p.x() > x0 && p.x() < x1 && p.y() > y0 && p.y() < y1 && p.z() > z0 && p.z() < z1;
  }
};

// Parts of the vehicle that the sensor sees in its own frame (metres).
constexpr Box kBodyBoxes[] = {
    {-1.2, -0.4, -1.7, -1.0, -0.65, -0.4},
    {-1.75, -0.85, 1.0, 1.6, -0.75, -0.4},
    {1.4, 1.7, -1.3, -0.9, -0.8, -0.6},
    {2.45, 2.6, -0.6, -0.45, -1.0, -0.9},
    {2.45, 2.6, 0.45, 0.6, -1.0, -0.9},
};

// Points of frames whose relative time lies in [666 s, 667 s) carry this
// curvature value and get wider case-1 margins.
constexpr double kMarkerCurvature = 666.0;

}  // namespace

// The boxes apply to dataset 0 only, and their bounds are exclusive.
bool DynObjFilter::is_body_point(const Eigen::Vector3d& local) const {
  if (dataset != 0) return false;
  return std::any_of(std::begin(kBodyBoxes), std::end(kBodyBoxes),
                     [&](const Box& box) { return box.holds(local); });
}

void DynObjFilter::project_point(DynPoint& point, int map_index, const Eigen::Matrix3d& rotation,
                                 const Eigen::Vector3d& position) const {
  // The second modulo step keeps negative indices in range: -1 maps to the last slot. Indices that
  // differ by a multiple of kProjectionSlots share a slot.
  const int slot_index = ((map_index % kProjectionSlots) + kProjectionSlots) % kProjectionSlots;
  DepthProjection& slot = point.projection_cache[slot_index];
  // A nonzero range marks a filled slot, which is reused without looking at the pose arguments.
  if (std::fabs(slot.range) > 0.0001f) {
    point.proj = slot;
    return;
  }
  // The rotation goes from world to map frame, which is why classify_point stores the transpose of
  // the frame rotation in each record.
  const Eigen::Vector3d d = rotation * (point.world - position);
  DepthProjection p;
  p.range = static_cast<float>(d.norm());
  p.hor_angle = static_cast<float>(std::atan2(d.y(), d.x()));
  p.ver_angle = static_cast<float>(std::atan2(d.z(), std::sqrt(d.x() * d.x() + d.y() * d.y())));
  // The column is computed in single precision, the row in double precision
  // from the single-precision value of pi/2.
  const float column = std::floor((p.hor_angle + 3.141593f) / hor_resolution_max);
  const double row =
      std::floor((static_cast<double>(p.ver_angle) + static_cast<double>(1.5707964f)) /
                 static_cast<double>(ver_resolution_max));
  p.column = depth_grid_index(column);
  p.row = depth_grid_index(row);
  // Rows of one column are adjacent. The index is not range-checked here, so callers test
  // in_depth_grid before using it.
  p.cell = p.column * kDepthMapRows + p.row;
  slot = p;
  point.proj = p;
}

// Fills record i and publishes it in frame_points. An index outside any of the containers returns
// early and changes nothing.
void DynObjFilter::classify_point(int i) {
  if (!frame_cloud || point_buffers.empty() || i < 0 ||
      static_cast<std::size_t>(i) >= frame_points.size() ||
      static_cast<std::size_t>(i) >= frame_cloud->size() ||
      static_cast<std::size_t>(i) >= point_buffers[current_buffer].size())
    return;
  DynPoint& p = point_buffers[current_buffer][i];
  p.reset_for_reuse();
  const pcl::PointXYZINormal& in = (*frame_cloud)[i];
  const Eigen::Vector3d local(in.x, in.y, in.z);
  // The starting status, kept when none of the tests below applies.
  p.status = DynPoint::kStatic;
  p.world = frame_rotation * local + frame_position;
  p.rotation = frame_rotation.transpose();
  p.position = frame_position;
  p.time = frame_time;
  p.local = local;
  p.intensity = in.intensity;
  if (dataset == 0 && std::trunc(static_cast<double>(in.curvature)) == kMarkerCurvature)
    p.marker = true;

  const double blind = static_cast<double>(blind_dis);
  const bool near_sensor = dataset == 1 && std::fabs(local.x()) < 0.1 &&
                           std::fabs(local.y()) < 1.0 && std::fabs(local.z()) < 0.1;
  // The order decides: invalid points skip the map checks, and the first case that matches wins.
  // Comparing squares avoids a root; a blind_dis of 0.15 rejects squared lengths below 0.0225.
  if (blind * blind > local.squaredNorm() || near_sensor || is_body_point(local)) {
    p.status = DynPoint::kInvalid;
  } else if (case1_check(p)) {
    p.status = DynPoint::kCase1;
  } else if (case2_check(p)) {
    p.status = DynPoint::kCase2;
  } else if (case3_check(p)) {
    p.status = DynPoint::kCase3;
  }
  frame_points[i] = &p;
}

void DynObjFilter::update_depth_maps(double frame_time_s) {
  const int max_maps = std::min(max_depth_map_num, kMaxDepthMaps);
  const int queued = point_queue.size();
  for (int k = 0; k < queued; ++k) {
    DynPoint* r = point_queue.front();
    // Stops at the first record that is too young and leaves it queued for a later call, which
    // expects the queue in time order. Half a frame of slack is allowed: with the defaults an age
    // of 0.05 s is enough.
    if (frame_time_s - r->time < buffer_delay - frame_dur / 2) break;
    if (!depth_maps.empty()) {
      // With the defaults a new map starts 0.15 s after the newest one: for a map at 0.0 s,
      // records at 0.1 s still join it and those at 0.2 s open the next, which takes the pose of
      // its first record.
      if (r->time - depth_maps.back()->time >= depth_map_dur - frame_dur / 2) {
        ++map_count;
        if (static_cast<int>(depth_maps.size()) == max_maps) {
          // At the limit the oldest map is recycled as the newest, which keeps its cell storage
          // and the order by age.
          std::unique_ptr<DepthMap> reused = std::move(depth_maps.front());
          depth_maps.pop_front();
          reused->reset(r->rotation, r->position, r->time, map_count);
          depth_maps.push_back(std::move(reused));
        } else if (static_cast<int>(depth_maps.size()) < max_maps) {
          depth_maps.push_back(
              std::make_unique<DepthMap>(r->rotation, r->position, r->time, map_count));
        }
      }
      write_to_newest_map(*r);
    } else if (max_maps > 0) {
      ++map_count;
      depth_maps.push_back(std::make_unique<DepthMap>(r->rotation, r->position, r->time, map_count));
      write_to_newest_map(*r);
    }
    // Reached also when no map may exist, so such records are discarded instead of blocking the
    // queue.
    point_queue.pop();
  }
}

// Needs at least one map. The projection must come before insert, which reads the cell and range
// from point.proj.
void DynObjFilter::write_to_newest_map(DynPoint& point) {
  DepthMap& map = *depth_maps.back();
  project_point(point, map.map_index, map.rotation, map.position);
  // A row or column outside the grid would alias into a neighbouring column's
  // cell; such a projection is not written anywhere.
  if (!in_depth_grid(point.proj)) return;
  map.insert(point, max_pixel_points);
}
