// The mapping thread: start-up, the cycle over the buffered scans and the
// end of the run.
#include "run/Auto_saveMap.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include "backend/PoseGraph.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "wembo_refine/DynObjFilter.h"
#include "frontend/Estimator.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMinScans = 5;
constexpr int kInterruptLine = 582;

extern "C" void on_interrupt(int) { interrupt_flag.store(true); }

double seconds_since(Clock::time_point start) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
         1e9;
}

// How the cycle loop ended.
enum class LoopEnd { finished,
                     cancelled };

// The reader of the run's model has delivered everything it will.
bool reader_finished(const MappingProcess& run) {
  switch (run.product_type.load()) {
    case 1: return run.m2_wrapper && run.m2_wrapper->flag_all_valid_pcd_has_load_finish.load();
    case 3: return run.m4_wrapper && run.m4_wrapper->flag_all_valid_pcd_has_load_finish.load();
    default: return run.k7_wrapper && run.k7_wrapper->finished.load();
  }
}

// IMU samples the M2/M4 reader has counted; K7 keeps the total taken at start.
std::uint64_t reader_imu_total(const MappingProcess& run, std::uint64_t k7_total) {
  switch (run.product_type.load()) {
    case 1: return run.m2_wrapper ? run.m2_wrapper->imu_sample_count.load() : 0;
    case 3: return run.m4_wrapper ? run.m4_wrapper->imu_sample_count.load() : 0;
    default: return k7_total;
  }
}

void cancel_run(MappingProcess& run) {
  {
    // The preview copies lidar_poses under this lock.
    std::lock_guard<std::mutex> lock(run.pose_lists_mutex);
    run.lidar_poses.clear();
  }
  run.cancel_flag = true;
}

// Reports a pending control-point error to the host and waits until the host
// lets the run continue; false when the host cancelled instead.
bool report_control_point_error(MappingProcess& run) {
  const int code = run.control_point ? run.control_point->takeStatus() : 0;
  if (code == 0) return true;
  QLTransmissionManager* host = QLTransmissionManager::instance();
  emit host->sendLogData(QString::fromStdString("slamError-" + std::to_string(code)));
  bool unpaused = false;
  run_signal.wait_until([&] {
    unpaused = unpaused || host->getIsUnpause();
    return unpaused || host->getProcessState();
  });
  return unpaused;
}

void optimize_and_rebuild_if_dirty(MappingProcess& run) {
  if (!run.pose_graph_dirty_flag) return;
  if (run.pose_graph) run.pose_graph->optimize();
  run.reconstruct_map();
}

// Sizes of the sensor queues, taken together.
struct QueueSizes {
  std::size_t scans = 0;
  std::size_t imu = 0;
};

QueueSizes queue_sizes(MappingProcess& run) {
  std::lock_guard<std::mutex> lock(run.buffer_mutex);
  return {run.lidar_scan_queue.size(), run.imu_queue.size()};
}

// Waits until count scans are queued, the reader has finished, or the run is
// interrupted, cancelled or stopped; the readers notify each scan they queue.
void wait_for_scans(MappingProcess& run, std::size_t count) {
  const QLTransmissionManager* host = QLTransmissionManager::instance();
  run_signal.wait_for(kRunSignalBound, [&] {
    if (interrupt_flag.load() || run.stop_flag.load() || host->getProcessState() || reader_finished(run)) return true;
    return queue_sizes(run).scans >= count;
  });
}

// The cycle loop; returns how it ended.
LoopEnd run_cycles(MappingProcess& run, EntropySampler::Settings& sampler_settings, std::uint64_t k7_imu_total,
                   std::int32_t& motor_scan_cursor) {
  const std::int32_t type = run.product_type.load();
  const bool rotating_head = type == 1 || type == 3;
  QLTransmissionManager* host = QLTransmissionManager::instance();
  for (;;) {
    // Control-point error: reported once, the run waits for the host.
    if (!report_control_point_error(run)) {
      cancel_run(run);
      return LoopEnd::cancelled;
    }
    if (interrupt_flag.load()) {
      spdlog::info("break in {}", kInterruptLine);
      return LoopEnd::finished;
    }
    // Data gate. While the reader runs, a few scans stay buffered, so the
    // IMU samples that cover the oldest one have arrived (the K7 reader
    // delivers them as it reads). Once it has finished, every buffered scan
    // is processed: the synchronisation drops only those that the IMU
    // samples do not cover. Ending on a count of queued samples instead
    // would lose the last seconds of every recording, more of them the
    // slower the IMU samples, and where the end fell would depend on how far
    // the mapping had fallen behind the reader.
    const bool finished = reader_finished(run);
    const std::uint64_t imu_total = reader_imu_total(run, k7_imu_total);
    const QueueSizes sizes = queue_sizes(run);
    if (finished && sizes.scans == 0) return LoopEnd::finished;
    if (!finished && sizes.scans < kMinScans) {
      wait_for_scans(run, kMinScans);
      continue;
    }
    if (host->getProcessState()) {
      cancel_run(run);
      return LoopEnd::cancelled;
    }
    if (rotating_head)
      run.progress_percent = mapping_progress_percent(imu_total, sizes.imu, run.progress_percent.load());

    if (m4_start_gate(run) == StartPhase::next_cycle) continue;
    Estimator& estimator = estimator_instance();
    input_filter_copy(estimator.kf_input, estimator.kf_input_backup);
    output_filter_copy(estimator.kf_output, estimator.kf_output_backup);
    if (m2_motor_sweep(run, motor_scan_cursor) == StartPhase::next_cycle) continue;

    const MappingProcess::ScanStep step = run.run_scan_acceptance(sampler_settings);
    if (step == MappingProcess::ScanStep::no_scan && finished && queue_sizes(run).scans == sizes.scans) {
      // Nothing will arrive to complete the oldest scan: the IMU samples
      // have run out before its end.
      run.drop_oldest_scan_beyond_imu();
      continue;
    }
    if (step == MappingProcess::ScanStep::next_cycle) continue;
    if (step == MappingProcess::ScanStep::filter) {
      if (!run.init_map_ready_flag) {
        run.build_initial_map();
        continue;
      }
      if (!run.run_filter_pass()) continue;
    }
    if (queue_sizes(run).scans == 0) wait_for_scans(run, 1);
  }
}

// Waits until the dynamic-object thread has taken every handed-over frame
// and finished the last one, then gives the run a fresh filter (which frees
// the old one's buffers). A dynamic-object thread that has ended ends both waits.
void drain_dynamic_objects(MappingProcess& run) {
  const auto queue_empty = [&run] {
    std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
    return run.dyn_cloud_queue.empty();
  };
  run_signal.wait_until([&] { return queue_empty() || run.dyn_thread_ended.load(); });
  const std::shared_ptr<DynObjFilter> current = run.dyn_obj_filter;
  run_signal.wait_until([&] { return !current || current->idle.load() || run.dyn_thread_ended.load(); });
  auto fresh = std::make_shared<DynObjFilter>();
  std::lock_guard<std::mutex> lock(run.dyn_queue_mutex);
  run.dyn_obj_filter = std::move(fresh);
}

// Lets the loop-closure thread see every key frame, then applies its last pairs.
void finish_loop_closure(MappingProcess& run) {
  if (!run.params.loop_closure_enable_flag) {
    mapping_finished_flag = true;
    run.wake_waiters();
    return;
  }
  // The loop thread notifies each frame it takes and its end; a loop thread
  // that has ended takes nothing more.
  const auto wait_loop = [&run](auto ready) {
    std::unique_lock<std::mutex> lock(run.loop_queue_mutex);
    while (!run.loop_queue_cv.wait_for(lock, kRunSignalBound, ready)) {
    }
  };
  wait_loop([&run] { return run.loop_frame_queue.empty() || run.loop_thread_done_flag.load(); });
  mapping_finished_flag = true;
  run.wake_waiters();
  wait_loop([&run] { return run.loop_thread_done_flag.load(); });
  run.flush_loop_pairs();
  optimize_and_rebuild_if_dirty(run);

  if (run.params.loop_closure_at_head_and_tail) {
    run.detect_head_tail_loop();
    run.flush_loop_pairs();
    optimize_and_rebuild_if_dirty(run);
  }
}

// Replaces path with text through a temporary file; false (path untouched) on failure.
bool replace_file_text(const std::string& path, const std::string& text) {
  return ql::common::replaceFileContents(ql::common::pathFromUtf8(path), text, ".tmp");
}

// Records the key-frame times of the still events in the device status file.
void record_still_imu_times(MappingProcess& run) {
  if (still_imu_events.empty()) return;
  spdlog::info("===> still_imu_meas.size(): {}", still_imu_events.size());
  const std::string folder = run.k7_wrapper ? run.k7_wrapper->post_data_dir : std::string();
  const std::string path = folder + "slam_status_log.yaml";
  std::error_code ec;
  if (!std::filesystem::exists(ql::common::pathFromUtf8(path), ec)) return;
  spdlog::info("===> Start log still_imu_meas info, size: {}", still_imu_events.size());
  try {
    std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
    if (!in) throw std::runtime_error("the file does not open");
    YAML::Node doc = YAML::Load(in);
    std::vector<double> times;
    for (const StillEvent& event : still_imu_events)
      if (event.frame_index < run.key_pose_times.size()) times.push_back(run.key_pose_times[event.frame_index]);
    if (!times.empty() && !doc.IsNull()) {
      doc["post_proc"]["still_imu_meas_timestamp"] = times;
      YAML::Emitter out;
      out << doc;
      if (!out.good() || !replace_file_text(path, std::string(out.c_str()) + "\n"))
        spdlog::error("Can't write {}", path);
    }
  } catch (const std::exception& e) {
    spdlog::error("Can't open {}", path);
    spdlog::error("{}", e.what());
  }
  spdlog::info("===> Finish log still_imu_meas info");
}

// Levels the poses of the still periods, for K7 runs whose IMU rotation came
// from the recording and that have no other absolute reference.
void apply_gravity_factors(MappingProcess& run) {
  const bool applies = run.params.external_imu_extrin_R_applied && run.params.realign_with_gravity &&
                       run.product_type.load() == 0 && !(run.control_point && run.control_point->isEnabled()) &&
                       run.gnss_process.gps_initialization_flag != 2;
  if (!applies) return;
  spdlog::info("Apply gravity factors:");
  for (const StillEvent& event : still_imu_events) {
    run.add_gravity_factor(event.frame_index, event.imu_samples);
    optimize_and_rebuild_if_dirty(run);
  }
}

void apply_control_points(MappingProcess& run) {
  if (!run.control_point || !run.control_point->isEnabled()) return;
  std::vector<MarkPoseConstraint> corrections;
  if (!run.control_point->computeMarkConstraints(corrections)) return;
  std::vector<MarkPoseConstraint> handed = corrections;
  print_transform_list(run, handed);
  optimize_and_rebuild_if_dirty(run);
}

void save_and_reset(MappingProcess& run, Clock::time_point loop_start) {
  run.pose_graph.reset();
  run.loop_descriptor_db.reset();
  run.time_record_stream << "slam processing cost: " << seconds_since(loop_start) << "s"
                         << "\n";
  run.lidar_frame_info_stream.close();
  run.match_result_stream.close();

  try {
    run.save_map();
    spdlog::info("Auto_saveMap() done");
  } catch (...) {
    try {
      run.init_run_objects();
    } catch (...) {
      spdlog::error("Auto_saveMap(): the run objects could not be reset");
    }
    spdlog::info("Auto_saveMap() out of memory");
    run.insufficient_memory_flag = true;
  }

  if (!run.key_pose_times.empty()) {
    const double covered = run.key_pose_times.back();
    const double cost = seconds_since(run.run_start_time);
    run.time_record_stream << "data scanning time: " << covered << "s"
                           << "\n";
    run.time_record_stream << "slam mapping total cost: " << cost << "s"
                           << "\n";
    run.time_record_stream << "ratio---- 1:" << cost / covered << "\n";
    spdlog::info("poses_time done");
  }
  run.init_run_objects();
  spdlog::info("init_all_global_variables done");
}

void end_of_run(MappingProcess& run, Clock::time_point loop_start) {
  stop_source_readers(run);
  drain_dynamic_objects(run);
  finish_loop_closure(run);
  record_still_imu_times(run);
  apply_gravity_factors(run);
  apply_control_points(run);
  save_and_reset(run, loop_start);
  run.raise_stop();
  run.progress_percent = 100;
  run.time_record_stream.close();
  spdlog::info("time_record_file.close() done");
}

void map_run(MappingProcess& run, milliseconds filter_settle_pause) {
  if (!run.wait_for_first_scan()) return;

  estimator_instance().init_from_params(run.product_type.load(), run.params);
  run.prepare_ok_flag = run.prepare_run(filter_settle_pause);
  std::signal(SIGINT, on_interrupt);

  EntropySampler::Settings sampler_settings;
  sampler_settings.K = run.params.K;
  sampler_settings.search_rate = run.params.search_rate;
  sampler_settings.lambda = static_cast<float>(run.params.lambda);
  sampler_settings.voxel_input = static_cast<float>(run.params.voxel_input);
  sampler_settings.voxel_output = static_cast<float>(run.params.voxel_output);

  std::uint64_t k7_imu_total = 0;
  {
    std::lock_guard<std::mutex> lock(run.buffer_mutex);
    k7_imu_total = run.imu_queue.size();
  }
  // The motor sweep gathers from the first scan the recording delivered.
  // Starting at the scans queued by now would start it wherever the reader
  // happened to be, and a late start leaves the sweep short of a turn.
  std::int32_t motor_scan_cursor = 0;
  if (run.control_point) run.control_point->setBaseTime(static_cast<int>(lidar_base_time.load()));
  const Clock::time_point loop_start = Clock::now();

  const LoopEnd end = run_cycles(run, sampler_settings, k7_imu_total, motor_scan_cursor);
  if (end == LoopEnd::finished && run.scans_beyond_imu > 0)
    spdlog::info(
        "{} scans at the end of the recording were not mapped: the IMU samples end at {:.3f} s, before "
        "the end of those scans",
        run.scans_beyond_imu, run.last_imu_time_locked() - lidar_base_time.load());
  end_of_run(run, loop_start);
}

}  // namespace

void stop_source_readers(MappingProcess& run) {
  const int type = run.product_type.load();
  if (type == 1) {
    spdlog::info("m2_data_wrapper->exit_flag_to_sdk(true)");
    if (run.m2_wrapper) run.m2_wrapper->exit_flag_to_sdk(true);
    spdlog::info("m2_data_wrapper->exit_flag_to_sdk(true) done");
  } else if (type == 3) {
    spdlog::info("m4_data_wrapper->exit_flag_to_sdk(true)");
    if (run.m4_wrapper) run.m4_wrapper->exit_flag_to_sdk(true);
    spdlog::info("m4_data_wrapper->exit_flag_to_sdk(true) done");
  } else {
    spdlog::info("k7_data_wrapper->stop()");
    if (run.k7_wrapper) run.k7_wrapper->stop();
    spdlog::info("k7_data_wrapper->stop() done");
  }
}

std::int32_t mapping_progress_percent(std::uint64_t imu_total, std::uint64_t queued, std::int32_t last) {
  if (imu_total == 0) return std::clamp(last, 7, 100);
  const std::uint64_t consumed = queued >= imu_total ? 0 : imu_total - queued;
  return static_cast<std::int32_t>(consumed * 93 / imu_total + 7);
}

void Auto_saveMap(MappingProcess& run) { Auto_saveMap(run, milliseconds(400)); }

void Auto_saveMap(MappingProcess& run, milliseconds filter_settle_pause) {
  try {
    map_run(run, filter_settle_pause);
    return;
  } catch (const std::exception& e) {
    spdlog::error("Auto_saveMap failed: {}", e.what());
  } catch (...) {
    spdlog::error("Auto_saveMap failed with an unknown exception");
  }
  // The run cannot go on: it ends as failed, and every thread that waits on
  // the mapping is let go.
  try {
    stop_source_readers(run);
  } catch (...) {
    spdlog::error("Auto_saveMap: stopping the source failed");
  }
  switch (run.product_type.load()) {
    case 1: run.m2_ok_flag = false; break;
    case 3: run.m4_ok_flag = false; break;
    default: run.k7_ok_flag = false; break;
  }
  mapping_finished_flag = true;
  run.raise_stop();
  run.progress_percent = 100;
}
