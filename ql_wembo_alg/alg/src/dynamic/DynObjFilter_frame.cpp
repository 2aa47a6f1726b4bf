// One frame through the dynamic-object filter: classification, the output
// clouds, the point queue, the depth maps and the timing lines.
#include <algorithm>
#include <chrono>
#include <execution>
#include <numeric>
#include <vector>

#include <spdlog/spdlog.h>

#include "wembo_refine/DynObjFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// The motion class travels in the normal fields, so all three start at zero and a point that keeps
// them reads as static; the time stamp goes into curvature.
pcl::PointXYZINormal output_point(const Eigen::Vector3d& local, float intensity, double time) {
  pcl::PointXYZINormal o;
  o.x = static_cast<float>(local.x());
  o.y = static_cast<float>(local.y());
  o.z = static_cast<float>(local.z());
  o.intensity = intensity;
  o.curvature = static_cast<float>(time);
  o.normal_x = o.normal_y = o.normal_z = 0.0f;
  return o;
}

// Points are appended to c.points directly, which leaves width and height untouched, so both must
// be set once the cloud is filled.
void finish(DynObjFilter::FrameCloud& c) {
  c.width = static_cast<std::uint32_t>(c.points.size());
  c.height = 1;
}

}  // namespace

// Runs in a fixed order: set_frame and classify_point fill the records, the loop sorts them into
// the two clouds, then the queue takes the references before update_depth_maps runs. A null cloud
// returns at once and leaves the previous output clouds and the current buffer as they were.
void dyn_obj_process_frame(DynObjFilter& filter, DynObjFilter::FrameCloud::ConstPtr cloud,
                           const Eigen::Matrix3d& rotation, const Eigen::Vector3d& position, double time) {
  if (!cloud) return;
  const std::size_t n = cloud->size();
  // New clouds replace the old ones instead of clearing them, so a caller still holding last
  // frame's pointer keeps its data.
  filter.static_cloud.reset(new DynObjFilter::FrameCloud);
  filter.dynamic_cloud.reset(new DynObjFilter::FrameCloud);
  filter.static_cloud->points.reserve(n);
  filter.dynamic_cloud->points.reserve(n);
  if (filter.time_log.is_open()) filter.time_log << n << " ";

  // A point buffer holds points_num_perframe records: the points beyond it
  // are not classified, so no record is overrun.
  const std::size_t room = filter.point_buffers.empty() ? 0 : filter.point_buffers[filter.current_buffer].size();
  // With 30000 points and room for 20000, the first 20000 are classified and the last 10000 go
  // straight to the static cloud.
  std::size_t classified = std::min(n, room);
  DynObjFilter::FrameCloud::ConstPtr head = cloud;
  if (classified < n) {
    spdlog::info("dynamic-object frame of {} points: the {} beyond points_num_perframe {} stay static", n,
                 n - classified, room);
    DynObjFilter::FrameCloud::Ptr part(new DynObjFilter::FrameCloud);
    part->points.assign(cloud->points.begin(), cloud->points.begin() + static_cast<std::ptrdiff_t>(classified));
    finish(*part);
    head = part;
  }

  const Clock::time_point t0 = Clock::now();
  // When set_frame refuses the frame, classified drops to 0, so the loop below takes every point
  // from the input cloud and the queue receives nothing.
  if (classified > 0 && filter.set_frame(head, rotation, position, time)) {
    std::vector<int> indices(classified);
    std::iota(indices.begin(), indices.end(), 0);
    // Classification runs in parallel, one call per index; the clouds are filled afterwards in a
    // sequential loop because push_back from several threads would race, and this also keeps the
    // input order.
    std::for_each(std::execution::par, indices.begin(), indices.end(), [&filter](int i) { filter.classify_point(i); });
  } else {
    classified = 0;
  }
  const Clock::time_point t1 = Clock::now();
  if (filter.time_log.is_open()) filter.time_log << seconds(t0, t1) << " ";

  for (std::size_t i = 0; i < n; ++i) {
    // Null stands for a point past the classified range or one without a record; both are written
    // as static from the raw coordinates.
    const DynPoint* r = i < classified ? filter.frame_points[i] : nullptr;
    if (!r) {
      const auto& in = cloud->points[i];
      filter.static_cloud->points.push_back(output_point(Eigen::Vector3d(in.x, in.y, in.z), in.intensity, time));
      continue;
    }
    pcl::PointXYZINormal o = output_point(r->local, cloud->points[i].intensity, r->time);
    switch (r->status) {
      case DynPoint::kCase1:
        o.normal_x = 1.0f;
        break;
      case DynPoint::kCase2:
        o.normal_y = static_cast<float>(r->case2_steps);
        break;
      case DynPoint::kCase3:
        o.normal_z = static_cast<float>(r->case3_steps);
        break;
      // Any other status, kInvalid included, counts as static. The continue belongs to the for
      // loop and so skips the push into the dynamic cloud below.
      default:
        filter.static_cloud->points.push_back(o);
        continue;
    }
    filter.dynamic_cloud->points.push_back(o);
  }
  finish(*filter.static_cloud);
  finish(*filter.dynamic_cloud);
  const Clock::time_point t2 = Clock::now();
  if (filter.time_log.is_open()) filter.time_log << seconds(t1, t2) << " ";

  // Only classified records enter the queue.
  if (std::all_of(filter.frame_points.begin(), filter.frame_points.begin() + static_cast<std::ptrdiff_t>(classified),
                  [](const DynPoint* r) { return r != nullptr; })) {
    // The usual path hands over the pointer array directly; the branch below copies only when null
    // entries must be left out.
    if (classified > 0) filter.point_queue.push(filter.frame_points.data(), classified);
  } else {
    std::vector<DynPoint*> refs;
    for (std::size_t i = 0; i < classified; ++i)
      if (filter.frame_points[i]) refs.push_back(filter.frame_points[i]);
    filter.point_queue.push(refs.data(), refs.size());
  }
  const Clock::time_point t3 = Clock::now();
  filter.update_depth_maps(time);
  const Clock::time_point t4 = Clock::now();
  // The second figure also starts at t2, so it covers the queue push as well as the map update.
  if (filter.time_log.is_open()) filter.time_log << seconds(t2, t3) << " " << seconds(t2, t4) << std::endl;
  if (filter.time_breakdown_log.is_open()) filter.time_breakdown_log << "0 0 0 0 0 0" << std::endl;
  // Steps through the point buffers as a ring: with a buffer_count of 3 the index runs 0, 1, 2, 0.
  // The test keeps a count of 0 out of the modulo.
  if (filter.buffer_count > 0) filter.current_buffer = (filter.current_buffer + 1) % filter.buffer_count;
}
