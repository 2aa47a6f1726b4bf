// Model-specific start-up phases of the mapping loop: the M4 stillness and
// plane check and the M2 motor sweep, each of which seeds the initial map once.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <pcl/filters/voxel_grid.h>
#include <spdlog/spdlog.h>

#include "run/Auto_saveMap.h"
#include "run/MappingProcess.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// Upper bound on the queue entries examined; null entries use up places in it.
constexpr std::size_t kStillSamples = 500;
constexpr float kStillGyroDeviation = 0.01f;
constexpr float kStillAccDeviation = 0.1f;
constexpr std::size_t kPlaneCheckMinScans = 280;  // the plane check needs more buffered scans than this
constexpr double kSweepEndDegrees = 359.5;
constexpr double kSweepTiltAcc = 3.0;        // |acc x| above this: the device is held tilted
constexpr double kSweepFirstDegrees = 30.0;  // points are kept once the motor has turned this far
constexpr float kSweepLeaf = 0.2f;
constexpr double kPi = 3.14159265358979323846;

// Acceleration x of the oldest queued IMU sample; false when none is queued.
bool oldest_acc_x(MappingProcess& run, double& acc_x) {
  std::lock_guard<std::mutex> lock(run.buffer_mutex);
  if (run.imu_queue.empty() || !run.imu_queue.front()) return false;
  acc_x = run.imu_queue.front()->acc[0];
  return true;
}

std::size_t queued_scans(MappingProcess& run) {
  std::lock_guard<std::mutex> lock(run.buffer_mutex);
  return run.lidar_scan_queue.size();
}

}  // namespace

// Takes the mean of each gyro and acceleration channel in a first pass and the standard deviation
// about it in a second, over the oldest entries of the queue. Null entries are skipped in both
// passes, so count, not n, is the divisor. A queue without a single sample counts as not still.
bool imu_stillness_check(std::deque<std::shared_ptr<ImuSample>> imu_queue) {
  const std::size_t n = std::min(imu_queue.size(), kStillSamples);
  std::array<double, 6> sum{};
  std::array<double, 6> squares{};
  std::size_t count = 0;
  const auto channels = [](const ImuSample& s) {
    return std::array<double, 6>{s.gyro[0], s.gyro[1], s.gyro[2], s.acc[0], s.acc[1], s.acc[2]};
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!imu_queue[i]) continue;
    const auto v = channels(*imu_queue[i]);
    for (int c = 0; c < 6; ++c) sum[c] += v[c];
    ++count;
  }
  if (count == 0) return false;
  std::array<double, 6> mean{};
  for (int c = 0; c < 6; ++c) mean[c] = sum[c] / static_cast<double>(count);
  for (std::size_t i = 0; i < n; ++i) {
    if (!imu_queue[i]) continue;
    const auto v = channels(*imu_queue[i]);
    for (int c = 0; c < 6; ++c) squares[c] += (v[c] - mean[c]) * (v[c] - mean[c]);
  }
  std::array<double, 6> deviation{};
  for (int c = 0; c < 6; ++c) deviation[c] = std::sqrt(squares[c] / static_cast<double>(count));
  std::printf("%g %g %g %g %g %g\n", deviation[0], deviation[1], deviation[2], deviation[3], deviation[4],
              deviation[5]);
  std::fflush(stdout);
  // The samples are single precision: a bound they state exactly is not below itself.
  for (int c = 0; c < 3; ++c)
    if (!(static_cast<float>(deviation[c]) < kStillGyroDeviation)) return false;
  // The negated comparison makes a NaN deviation fail the check too; a plain >= would let it pass.
  for (int c = 3; c < 6; ++c)
    if (!(static_cast<float>(deviation[c]) < kStillAccDeviation)) return false;
  return true;
}

// Holds the loop with next_cycle until enough scans are buffered, then runs the plane check once.
// Init_Map_Motor carries the state: the stillness result is written into it, and each way out
// after that clears it, so later calls proceed at once.
StartPhase m4_start_gate(MappingProcess& run) {
  if (run.product_type.load() != 3) return StartPhase::proceed;
  if (run.params.Init_Map_Motor && run.m4_plane_check_pending_flag) {
    std::deque<std::shared_ptr<ImuSample>> samples;
    {
      std::lock_guard<std::mutex> lock(run.buffer_mutex);
      samples = run.imu_queue;
    }
    // Works on a copy of the queue taken under the lock, so the buffers are not blocked during the
    // computation.
    run.params.Init_Map_Motor = imu_stillness_check(std::move(samples));
    run.m4_plane_check_pending_flag = false;
  }
  if (run.m4_plane_found_flag || !run.params.Init_Map_Motor) return StartPhase::proceed;

  const std::size_t scans = queued_scans(run);
  // 280 buffered scans still wait; 281 start the check.
  if (scans <= kPlaneCheckMinScans) {
    const bool reader_done = run.m4_wrapper && run.m4_wrapper->flag_all_valid_pcd_has_load_finish.load();
    if (!reader_done) return StartPhase::next_cycle;
    // Too short a recording: waiting would never end.
    spdlog::info("plane check skipped: the recording ended with {} scans buffered", scans);
    run.params.Init_Map_Motor = false;
    return StartPhase::proceed;
  }
  run.m4_plane_cloud.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  const auto check_start = std::chrono::steady_clock::now();
  const bool found = run.m4_wrapper && run.m4_wrapper->check_plane_boundary(run.m4_plane_cloud.get());
  spdlog::info("plane check on {} buffered scans: {:.2f} s", scans,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - check_start).count());
  run.m4_plane_found_flag = found;
  if (found) run.gravity_init_done_flag = true;
  run.params.Init_Map_Motor = false;
  return StartPhase::proceed;
}

// Interpolates along the shorter arc between two marks. From 350 to 10 degrees, d is first -340
// and becomes 20, so halfway gives 360, which wraps to 0; from 10 to 350, a0 becomes 370 and d
// -20, again giving 0. The fraction is not clamped, so t must lie between the two mark times.
// Marks with no time between them give the value of r0.
double interpolate_motor_angle(const MarkInfo& r0, const MarkInfo& r1, double t) {
  const double span = r1.time - r0.time;
  const float f = span > 0.0 ? static_cast<float>((t - r0.time) / span) : 0.0f;
  double a0 = r0.value;
  const double a1 = r1.value;
  double d = a1 - a0;
  if (d > 180.0) {
    a0 += 360.0;
    d -= 360.0;
  } else if (a0 - a1 > 180.0) {
    d = a1 + 360.0 - a0;
  }
  double angle = a0 + static_cast<double>(f) * d;
  if (angle >= 360.0) angle -= 360.0;
  return angle;
}

// Unsigned shorter arc: 350 to 10 differs by 340 and yields 20. Direction is lost, and a turn of
// more than half a circle comes out as its smaller remainder.
double motor_turn_degrees(double b0, double b1) {
  const double e = std::fabs(b1 - b0);
  return e > 180.0 ? 360.0 - e : e;
}

// Rotates the points of one buffered scan by the motor angle at their own time and appends them to
// motor_init_cloud. The scan stays in its queue, but motor marks that the points have passed are
// dropped. The result is the angle between the front mark on entry and the one on exit, or 0
// without a scan or marks.
double gather_motor_scan(MappingProcess& run, std::size_t cursor) {
  MappingProcess::ScanCloudPtr scan;
  double start = 0.0;
  {
    std::lock_guard<std::mutex> lock(run.buffer_mutex);
    if (cursor >= run.lidar_scan_queue.size() || cursor >= run.scan_time_queue.size()) return 0.0;
    scan = run.lidar_scan_queue[cursor];
    start = run.scan_time_queue[cursor];
  }
  std::deque<MarkInfo>& motor = run.motor_queue;
  if (!scan || motor.empty()) return 0.0;
  const double b0 = motor.front().value;
  // Uses the sum before this scan, so the scan that crosses the limit is still left out as a
  // whole.
  const bool keep = run.motor_angle_sum > kSweepFirstDegrees;
  for (const auto& p : scan->points) {
    if (motor.size() < 2) break;  // no span to interpolate in
    const double t = start + static_cast<double>(p.curvature) / 1000.0;
    if (t < motor[0].time) continue;
    while (t > motor[1].time && motor.size() >= 3) motor.pop_front();
    // The test of keep comes after the marks have moved on: scans whose points are dropped must
    // still add to the turned angle.
    if (t > motor[1].time || !keep) continue;
    const double rad = interpolate_motor_angle(motor[0], motor[1], t) / 180.0 * kPi;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    pcl::PointXYZINormal q = p;
    // Rotation about the y axis; both lines read p, not q, so the new x does not leak into z. At
    // 90 degrees, (1, 0, 0) becomes (0, 0, -1).
    q.x = static_cast<float>(c * p.x + s * p.z);
    q.z = static_cast<float>(-s * p.x + c * p.z);
    run.motor_init_cloud->push_back(q);
  }
  return motor_turn_degrees(b0, motor.front().value);
}

// Handles one buffered scan per call, with the position kept in the caller's motor_scan_cursor,
// until the summed turn reaches the end angle; the next call then builds the map. At 10 degrees
// per scan from a sum of 0, cursors 0 to 3 only add angle, 4 to 35 also add points, and the call
// after that finds 360 and builds.
StartPhase m2_motor_sweep(MappingProcess& run, std::int32_t& motor_scan_cursor) {
  if (!run.params.Init_Map_Motor || !run.m2_wrapper || !run.m2_wrapper->motor_running.load())
    return StartPhase::proceed;
  double acc_x = 0.0;
  const bool tilted = oldest_acc_x(run, acc_x) && std::fabs(acc_x) > kSweepTiltAcc;
  // Evaluated anew on each call, so the sweep pauses when the device is no longer tilted and ends
  // once gravity_init_done_flag is set.
  const bool sweeping = run.product_type.load() == 1 && tilted && !run.gravity_init_done_flag;

  if (run.motor_angle_sum < kSweepEndDegrees) {
    if (!sweeping) return StartPhase::proceed;
    const std::size_t scans = queued_scans(run);
    const std::size_t cursor = static_cast<std::size_t>(std::max(motor_scan_cursor, 0));
    // Gathered scans are not removed from the queue, so the cursor is an index into it and a full
    // queue is as final as a finished reader.
    if (cursor >= scans) {
      const bool reader_done = run.m2_wrapper->flag_all_valid_pcd_has_load_finish.load();
      if (reader_done || scans >= Rotating_head_data_wrapper::kMaxQueuedScans) {
        // No further scan can reach the cursor: waiting would never end.
        spdlog::info("motor sweep ended at {} degrees with {} scans buffered; ordinary initial map used",
                     run.motor_angle_sum, scans);
        run.params.Init_Map_Motor = false;
        return StartPhase::proceed;
      }
      // The loop passes here until the reader delivers the next scan.
      if (motor_scan_cursor != run.sweep_wait_logged_cursor || scans != run.sweep_wait_logged_scans) {
        spdlog::info("full_cloud_size: lidar_buffer.size(): {} {}", motor_scan_cursor, scans);
        run.sweep_wait_logged_cursor = motor_scan_cursor;
        run.sweep_wait_logged_scans = scans;
      }
      return StartPhase::next_cycle;
    }
    const double turn = gather_motor_scan(run, cursor);
    if (cursor == 0 && !run.motor_queue.empty()) {
      double start_s = 0.0;
      {
        std::lock_guard<std::mutex> lock(run.buffer_mutex);
        if (!run.scan_time_queue.empty()) start_s = run.scan_time_queue.front() - lidar_base_time.load();
      }
      spdlog::info("motor sweep starts with the first scan, at {:.3f} s, motor angle {:.2f} degrees", start_s,
                   run.motor_queue.front().value);
    }
    spdlog::info("init_feats_body_m2->size(): angle_motor: {0} {1}", run.motor_init_cloud->size(),
                 run.motor_angle_sum);
    run.motor_angle_sum += turn;
    // Advances even when the scan gave no turn or no points, so an empty scan cannot hold up the
    // sweep.
    ++motor_scan_cursor;
    return StartPhase::next_cycle;
  }

  if (!sweeping) return StartPhase::proceed;
  pcl::VoxelGrid<pcl::PointXYZINormal> grid;
  grid.setLeafSize(kSweepLeaf, kSweepLeaf, kSweepLeaf);
  grid.setInputCloud(run.motor_init_cloud);
  // The filtered points go into a new cloud, leaving the gathered one unchanged.
  run.motor_init_cloud_down.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  grid.filter(*run.motor_init_cloud_down);
  spdlog::info("init_feats_body_m2_down->size(): {}", run.motor_init_cloud_down->size());
  if (run.motor_init_cloud_down->empty()) {
    // Nothing to seed from, and nothing new will be gathered: repeating would never end.
    spdlog::info("motor sweep gathered no point; ordinary initial map used");
    run.params.Init_Map_Motor = false;
    return StartPhase::proceed;
  }
  run.build_initial_map_gravity_aligned();
  return StartPhase::next_cycle;
}
