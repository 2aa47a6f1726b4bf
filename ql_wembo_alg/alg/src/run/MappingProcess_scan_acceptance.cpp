// Scan acceptance and reduction of the mapping loop: the oldest buffered scan
// is synchronised, checked for order and length, passed through the IMU stage
// and thinned into the body-frame scan the filter pass works on.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <pcl/kdtree/kdtree_flann.h>
#include <spdlog/spdlog.h>

#include "wembo_refine/DynObjFilter.h"
#include "frontend/Estimator.h"
#include "map/radius_removal.h"
#include "run/MappingProcess.h"
#include "source/lidar_frame_feed.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;

// Longest accepted scan, in seconds. The comparison allows for the rounding
// of start time plus point offsets, so a scan of exactly this length passes.
constexpr double kMaxScanDuration = 0.2;
constexpr double kDurationSlack = 1e-9;

double range_of(const pcl::PointXYZINormal& p) {
  return std::sqrt(static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y + static_cast<double>(p.z) * p.z);
}

void finish_cloud(Cloud& c) {
  c.width = static_cast<std::uint32_t>(c.points.size());
  c.height = 1;
}

// Every step-th point whose intensity is above threshold. A step below 1
// would divide by zero; it is taken as 1 (every point).
void keep_every_nth_above(const Cloud& in, Cloud& out, int step, float threshold) {
  const std::size_t n = static_cast<std::size_t>(std::max(step, 1));
  for (std::size_t i = 0; i < in.points.size(); i += n)
    if (in.points[i].intensity > threshold) out.points.push_back(in.points[i]);
  finish_cloud(out);
}

// Sampler settings by key-frame count: steady state from ten key frames on.
void tune_sampler(EntropySampler::Settings& s, std::size_t key_frames, bool vehicle_mode) {
  const float base_voxel = vehicle_mode ? 0.2f : 0.5f;
  if (key_frames >= 10) {
    s.search_rate = 5;
    s.lambda = 0.002f;
    s.voxel_input = s.voxel_output = 0.2f;
  } else {
    s.search_rate = 10;
    s.lambda = 0.004f;
    s.voxel_input = s.voxel_output = base_voxel;
  }
}

void stable_sort_by_time(Cloud& c) {
  std::stable_sort(c.points.begin(), c.points.end(),
                   [](const pcl::PointXYZINormal& a, const pcl::PointXYZINormal& b) { return a.curvature < b.curvature; });
}

// The five-value diagnostic segment: time, input size and mean range, output size and mean range.
void write_segment(std::ofstream& stream, double time, const Cloud& input, const Cloud& output) {
  char text[160];
  std::snprintf(text, sizeof text, "%f %zu %f %zu %f ", time, input.size(), cloud_mean_range(input), output.size(),
                cloud_mean_range(output));
  stream << text;
}

}  // namespace

void gate_by_mean_range(const Cloud& in, Cloud& out) {
  const double limit = std::max(cloud_mean_range(in), 10.0);
  for (const auto& p : in.points) {
    const double d = range_of(p);
    if (d > 2.0 && d < limit) out.points.push_back(p);
  }
  finish_cloud(out);
}

void select_every_fifth(const MappingProcess::ScanCloudPtr& in, const MappingProcess::ScanCloudPtr& out,
                        std::size_t n) {
  for (std::size_t i = 0; i < in->points.size(); i += 5)
    if (n >= 2 || range_of(in->points[i]) < 10.0) out->points.push_back(in->points[i]);
  finish_cloud(*out);
}

void MappingProcess::ring_spacing_filter(const ScanCloudPtr& in, ScanCloudPtr& out, std::size_t n) {
  Preprocess& pre = *preprocess;
  const auto pass = [&](double threshold, double max_range) {
    for (const auto& p : in->points) {
      // The test runs first: it records the point even when the range check rejects it.
      if (pre.ring_spacing_test(p, threshold) && range_of(p) < max_range) out->points.push_back(p);
    }
    finish_cloud(*out);
  };
  const double unlimited = std::numeric_limits<double>::infinity();
  if (n >= 10) {
    if (static_cast<std::int64_t>(in->size()) < params.initial_min_points) {
      out = in;
      return;
    }
    pass(params.th_filter_dis_per_ring, unlimited);
    if (out->size() < params.th_min_points_after_points_pick) {
      out->clear();
      pass(params.th_filter_dis_per_ring / 2.0, unlimited);
    }
  } else if (n >= 2) {
    pass(0.02, unlimited);
  } else {
    pass(params.initial_filter_dis, std::max(cloud_mean_range(*undistorted_scan), 10.0));
  }
}

void MappingProcess::reduce_scan_m2m4(const ScanCloudPtr& out) {
  const std::size_t key_frames = lidar_key_poses.size();
  ScanCloudPtr result = out;
  if (params.vehicleMode) {
    keep_every_nth_above(*undistorted_scan, *out, preprocess->point_filter_num, params.intensity_thr);
  } else if (params.set_filter_mode == 1) {
    select_every_fifth(undistorted_scan, out, key_frames);
  } else if (params.set_filter_mode == 2) {
    ring_spacing_filter(undistorted_scan, result, key_frames);
    // A pass-through hands back the input itself; the caller's cloud takes a copy.
    if (result != out) *out = *result;
  }
  write_segment(lidar_frame_info_stream, last_scan_start - lidar_base_time.load(), *undistorted_scan, *out);
  lidar_frame_info_stream << undistorted_scan->size() << " ------ ";
}

MappingProcess::ScanCloudPtr MappingProcess::reduce_accepted_scan(EntropySampler::Settings& sampler_settings) {
  ScanCloudPtr out(new Cloud);
  const std::int32_t type = product_type.load();
  const std::size_t key_frames = lidar_key_poses.size();
  if (type == 0) {
    if (params.RMS_mode)
      EntropySampler(sampler_settings).sample(undistorted_scan, out);
    else
      keep_every_nth_above(*undistorted_scan, *out, preprocess->point_filter_num, params.intensity_thr);
  } else if (type == 1 || type == 3) {
    if (params.Tunnel_mode) {
      EntropySampler(sampler_settings).sample(undistorted_scan, out);
    } else if (params.RMS_mode) {
      tune_sampler(sampler_settings, key_frames, params.vehicleMode);
      ScanCloudPtr input = undistorted_scan;
      if (key_frames < 2) {
        input.reset(new Cloud);
        gate_by_mean_range(*undistorted_scan, *input);
      }
      EntropySampler(sampler_settings).sample(input, out);
      write_segment(lidar_frame_info_stream, synced_measurement.scan_begin_time - lidar_base_time.load(),
                    *undistorted_scan, *out);
    } else {
      reduce_scan_m2m4(out);
    }
  }
  return out;
}

void MappingProcess::prepare_filter_input(const ScanCloudPtr& reduced) {
  Estimator& est = estimator_instance();
  const std::int32_t type = product_type.load();
  lidar_frame_info_stream << undistorted_scan->size() << " ------ ";

  ScanCloudPtr body = reduced;
  if (params.space_down_sample) {
    body.reset(new Cloud);
    voxel_filter_a.setInputCloud(reduced);
    voxel_filter_a.filter(*body);
  }
  // The M2 scan thinned without sampler or voxel filter keeps its scan order.
  if (!(type == 1 && !params.RMS_mode && !params.space_down_sample)) stable_sort_by_time(*body);

  if (params.dyn_enble && params.remove_dyn_in_odom && dyn_obj_filter) {
    std::lock_guard<std::mutex> lock(dyn_points_mutex);
    if (!dyn_points.empty() && !body->empty()) {
      body = points_away_from(body, dyn_points, dyn_obj_filter->rm_range);
      dyn_points.clear();
      dyn_points.width = 0;
    }
  }

  if (type != 1) stable_sort_by_time(*undistorted_scan);
  world_scan->resize(undistorted_scan->size());

  est.scan_body = body;
  est.time_groups.clear();
  int run = 0;
  for (std::size_t j = 0; j < body->size(); ++j) {
    ++run;
    if (j + 1 == body->size() || body->points[j + 1].curvature > body->points[j].curvature) {
      est.time_groups.push_back(run);
      run = 0;
    }
  }
  scan_point_count = static_cast<std::int32_t>(body->size());
}

bool MappingProcess::step_imu_cursor_locked() {
  while (!imu_queue.empty() && !imu_queue.front()) imu_queue.pop_front();
  if (imu_queue.empty()) return false;
  imu_last = imu_next;
  imu_next = imu_queue.front();
  imu_queue.pop_front();
  return true;
}

void MappingProcess::advance_imu_cursor(double time) {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  while (!imu_next || time > imu_next->time)
    if (!step_imu_cursor_locked()) break;
}

MappingProcess::ScanStep MappingProcess::run_scan_acceptance(EntropySampler::Settings& sampler_settings) {
  if (!sync_measurement(synced_measurement)) return ScanStep::no_scan;
  const double begin = synced_measurement.scan_begin_time;
  const double end = synced_measurement.scan_end_time;
  if (first_lidar_flag) {
    if (product_type.load() == 1 && m2_wrapper && m2_wrapper->scan_lines.load() == 32 && params.lidar32_optimize) {
      params.set_filter_mode = 1;
      spdlog::info("Lidar Type is XT-{}", 32);
    }
    last_scan_start = begin;
    first_lidar_time = begin;
    first_lidar_flag = false;
    spdlog::info("first lidar time: {}", first_lidar_time);
  } else {
    const bool out_of_order = begin < last_scan_start;
    const bool too_long = end - begin > kMaxScanDuration + kDurationSlack;
    last_scan_start = begin;
    if (out_of_order || too_long) return ScanStep::next_cycle;
  }

  Estimator& est = estimator_instance();
  if (reset_flag) {
    std::cout << "reset when rosbag play back" << std::endl;
    if (est.imu_process) est.imu_process->reset();
    reset_flag = false;
    return ScanStep::next_cycle;
  }
  if (!est.run_imu_stage(synced_measurement, undistorted_scan)) return ScanStep::next_cycle;

  if (!imu_en) {
    // Acts only before the IMU stage has passed a scan; here it already has.
    est.init_filter_states(1);
  } else if (est.imu_process && !est.imu_process->scan_passed) {
    // The cycle in which the IMU initialisation completed: bring the IMU
    // cursor up to the scan before the filters start.
    advance_imu_cursor(begin);
    est.init_filter_states(0);
  }

  prepare_filter_input(reduce_accepted_scan(sampler_settings));
  return ScanStep::filter;
}
