// The dynamic-object thread: filters the key frames the mapping loop hands
// over and rewrites their map cells without the moving objects.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

#include "map/MapCloud.h"
#include "map/radius_removal.h"
#include "run/MappingProcess.h"
#include "wembo_refine/DynObjFilter.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// Leaves the filter idle however the frame ends.
class IdleOnExit {
 public:
  explicit IdleOnExit(std::shared_ptr<DynObjFilter> filter) : filter_(std::move(filter)) {
    if (filter_) filter_->idle = false;
  }
  ~IdleOnExit() {
    if (filter_) filter_->idle = true;
    run_signal.notify();  // the mapping thread's drain waits for the idle filter
  }
  IdleOnExit(const IdleOnExit&) = delete;
  IdleOnExit& operator=(const IdleOnExit&) = delete;

 private:
  std::shared_ptr<DynObjFilter> filter_;
};

}  // namespace

MappingProcess::ScanCloudPtr MappingProcess::cell_without_dynamic_points(const DynObjFilter& filter) {
  ScanCloudPtr cell(new pcl::PointCloud<pcl::PointXYZINormal>);
  if (!filter.static_cloud) return cell;
  if (filter.dynamic_cloud && filter.dynamic_cloud->size() > 1 && !filter.static_cloud->empty())
    return points_away_from(filter.static_cloud, *filter.dynamic_cloud, filter.rm_range);
  *cell = *filter.static_cloud;
  return cell;
}

void MappingProcess::dyn_thread(MappingProcess* run) { dyn_thread(run, std::chrono::milliseconds(100)); }

void MappingProcess::dyn_thread(MappingProcess* run, std::chrono::milliseconds idle_wait) {
  if (!run) return;
  try {
    if (!run->params.dyn_enble) {
      spdlog::info("dyn_enble is false");
      return;
    }
    while (run->params.dyn_enble) {
      const auto queued = [run] {
        std::lock_guard<std::mutex> lock(run->dyn_queue_mutex);
        return !run->dyn_cloud_queue.empty();
      };
      // The mapping thread notifies each frame it hands over, and a stop.
      const bool woken = run_signal.wait_for(idle_wait, [&] { return queued() || run->stop_flag.load(); });
      if (woken && queued()) {
        std::shared_ptr<DynObjFilter> filter;
        std::int64_t cell_index = -1;
        std::unique_ptr<IdleOnExit> busy;
        {
          // The mapping loop's hand-off waits while a frame is filtered; the
          // filter pointer is copied under the same lock its replacement takes,
          // so the filter in use is never freed.
          std::lock_guard<std::mutex> lock(run->dyn_queue_mutex);
          filter = run->dyn_obj_filter;
          busy = std::make_unique<IdleOnExit>(filter);
          ScanCloudPtr cloud = run->dyn_cloud_queue.front();
          const Eigen::Matrix3d rotation = run->dyn_pose_queue.front();
          const Eigen::Vector3d position = run->dyn_position_queue.front();
          const double time = run->dyn_time_queue.front();
          cell_index = run->dyn_cell_queue.front();
          run->dyn_cloud_queue.pop_front();
          run->dyn_pose_queue.pop_front();
          run->dyn_position_queue.pop_front();
          run->dyn_time_queue.pop_front();
          run->dyn_cell_queue.pop_front();
          if (filter) dyn_obj_process_frame(*filter, cloud, rotation, position, time);
        }
        if (filter && filter->static_cloud && filter->dynamic_cloud) {
          if (run->params.remove_dyn_in_odom) {
            std::lock_guard<std::mutex> lock(run->dyn_points_mutex);
            run->dyn_points = *filter->dynamic_cloud;
          }
          if (cell_index >= 0 && !map_clouds.set(static_cast<std::uint64_t>(cell_index), *cell_without_dynamic_points(*filter)))
            spdlog::info("dyn_thread: map cell {} does not exist", cell_index);
        }
      }
      if (run->stop_flag.load()) return;
    }
  } catch (const std::exception& e) {
    spdlog::error("dyn_thread: {}", e.what());
  } catch (...) {
    spdlog::error("dyn_thread: unknown exception");
  }
}
