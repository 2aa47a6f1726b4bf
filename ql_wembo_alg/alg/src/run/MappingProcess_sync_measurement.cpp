// Pairing of the oldest queued scan with the IMU samples up to its end time.
#include <algorithm>
#include <mutex>

#include "frontend/Estimator.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// Start time plus the largest point time offset (ms) of the scan.
double scan_end_from_offsets(double begin_s, const pcl::PointCloud<pcl::PointXYZINormal>& scan) {
  float c_max = scan.points.front().curvature;
  for (const auto& p : scan.points) c_max = std::max(c_max, p.curvature);
  return begin_s + static_cast<double>(c_max) / 1000.0;
}

bool has_points(const MappingProcess::ScanCloudPtr& scan) { return scan && !scan->points.empty(); }

}  // namespace

bool MappingProcess::sync_measurement(SyncedMeasurement& meas) {
  if (!imu_en) {
    {
      std::lock_guard<std::mutex> lock(buffer_mutex);
      if (lidar_scan_queue.empty() || scan_time_queue.empty()) return false;
      meas.lidar = lidar_scan_queue.front();
      meas.scan_begin_time = scan_time_queue.front();
      lidar_scan_queue.pop_front();
      scan_time_queue.pop_front();
    }
    run_signal.notify();  // a reader may wait for room in the queue
    if (!has_points(meas.lidar)) return false;
    scan_end_time = scan_end_from_offsets(meas.scan_begin_time, *meas.lidar);
    meas.scan_end_time = scan_end_time;
    return true;
  }

  double newest_imu_time = 0.0;
  bool empty_scan = false;
  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (lidar_scan_queue.empty() || scan_time_queue.empty() || imu_queue.empty()) return false;
    if (!scan_taken) {
      meas.lidar = lidar_scan_queue.front();
      empty_scan = !has_points(meas.lidar);
      if (empty_scan) {
        lidar_scan_queue.pop_front();
        scan_time_queue.pop_front();
      }
    }
    if (!scan_taken && !empty_scan) {
      meas.scan_begin_time = scan_time_queue.front();
      scan_end_time = scan_end_from_offsets(meas.scan_begin_time, *meas.lidar);
      meas.scan_end_time = scan_end_time;
      scan_taken = true;
    }
    newest_imu_time = last_imu_time;
  }
  if (empty_scan) {
    run_signal.notify();
    return false;
  }

  if (scan_end_time > newest_imu_time) {
    // The IMU samples of this scan will not all be there: drop it.
    drop_oldest_scan_beyond_imu();
    return false;
  }

  // Moves the samples up to scan_end_time from imu_queue into meas.imu; with
  // hold_lock the queue stays locked for the whole move, otherwise it is
  // locked for each look at the front and each removal.
  const auto move_samples = [&](bool hold_lock) {
    std::unique_lock<std::mutex> held(buffer_mutex, std::defer_lock);
    if (hold_lock) held.lock();
    const auto locked = [&](auto&& fn) {
      if (hold_lock) return fn();
      std::lock_guard<std::mutex> lock(buffer_mutex);
      return fn();
    };
    // A null entry carries no sample: it is removed and the move goes on.
    const auto front_time = [&](double& t) {
      return locked([&] {
        while (!imu_queue.empty() && !imu_queue.front()) imu_queue.pop_front();
        if (imu_queue.empty()) return false;
        t = imu_queue.front()->time;
        return true;
      });
    };
    double t = 0.0;
    if (!front_time(t)) return;
    while (t < scan_end_time) {
      if (!front_time(t)) break;
      if (t > scan_end_time) break;
      const ImuSample sample = locked([&] {
        ImuSample s = *imu_queue.front();
        imu_queue.pop_front();
        return s;
      });
      meas.imu.push_back(sample);
      imu_prev_sample = imu_latest_sample;
      imu_latest_sample = sample;
      imu_carry_sample = sample;
    }
  };

  const std::shared_ptr<ImuProcess>& imu_stage = estimator_instance().imu_process;
  const bool init_pending = !imu_stage || imu_stage->init_pending;
  if (init_pending) {
    meas.imu.shrink_to_fit();
    move_samples(false);
  } else if (!init_map_ready_flag.load()) {
    meas.imu.shrink_to_fit();
    meas.imu.push_back(imu_carry_sample);
    move_samples(true);
  }

  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    lidar_scan_queue.pop_front();
    scan_time_queue.pop_front();
  }
  run_signal.notify();
  scan_taken = false;
  return true;
}

void MappingProcess::drop_oldest_scan_beyond_imu() {
  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    if (!lidar_scan_queue.empty()) lidar_scan_queue.pop_front();
    if (!scan_time_queue.empty()) scan_time_queue.pop_front();
    scan_taken = false;
    ++scans_beyond_imu;
  }
  run_signal.notify();
}

double MappingProcess::last_imu_time_locked() const {
  std::lock_guard<std::mutex> lock(buffer_mutex);
  return last_imu_time;
}
