// The job entry: run object, task and profile, logger, the job's threads in
// their start order, the joins in a fixed order, the end word, the scramble of
// the run's texts.
#include "wembo_refine/startNewSlamMapping.h"

#include <malloc.h>

#include <fstream>
#include <functional>

#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "map/MapCloud.h"
#include "run/Auto_saveMap.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"
#include "run/scramble_file_in_place.h"
#include "run/shared_progress_writer.h"
#include "run/slam_job.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/SlamMapHandOff.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

const char* const kLoggerName = "QLSLAM";
const char* const kLogFileName = "wembo_refine_log.txt";

// The job's logger "QLSLAM": colour console, then the log file (truncated),
// the process's default logger while the job runs.
class JobLogger {
 public:
  void open(const std::string& log_path) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    std::string file_error;
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_path, true));
    } catch (const std::exception& e) {
      file_error = e.what();
    }
    logger_ = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
    logger_->set_level(spdlog::level::debug);
    logger_->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger_);  // also registers it under its name
    if (!file_error.empty())
      logger_->warn("log file {} not created, logging to the console only: {}", log_path, file_error);
  }

  // Takes the logger out of the registry and the default position and lets
  // it go, so the log file is closed and complete; later messages go to a
  // standard console logger.
  void close() {
    if (!logger_) return;
    logger_->flush();
    spdlog::drop(kLoggerName);
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>()));
    logger_.reset();
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// A started thread, what it does and the line logged after its join (empty: none).
struct JobThread {
  enum class Role { support,
                    reader,
                    mapping,
                    loop,
                    dynamic };
  std::thread thread;
  std::string join_text;
  Role role = Role::support;
};

template <class Body>
std::thread start_guarded(const char* name, Body body) {
  return std::thread([name, body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      spdlog::error("{} failed: {}", name, e.what());
    } catch (...) {
      spdlog::error("{} failed with an unknown exception", name);
    }
  });
}

// Sets the flag when it goes out of scope, also when an exception passes, and
// wakes whoever waits on it.
struct RaiseOnReturn {
  std::atomic<bool>& flag;
  MappingProcess& run;
  ~RaiseOnReturn() {
    flag.store(true);
    run.wake_waiters();
  }
};

void join_logged(JobThread& t) {
  if (!t.thread.joinable()) return;
  t.thread.join();
  if (!t.join_text.empty()) spdlog::info("{}", t.join_text);
}

bool model_ok(const MappingProcess& run, std::int32_t type) {
  if (type == 1) return run.m2_ok_flag;
  if (type == 0) return run.k7_ok_flag;
  if (type == 3) return run.m4_ok_flag;
  return false;
}

// Starts the model's threads in their order, appending each to threads once
// it runs. Join lines are written for M2 and M4 only, and none for the two M4
// reader threads.
void start_model_threads(MappingProcess& run, std::int32_t type, std::vector<JobThread>& threads) {
  using Role = JobThread::Role;
  const bool logged = type == 1 || type == 3;
  if (type == 1) {
    M2_data_wrapper* m2 = run.m2_wrapper.get();
    threads.push_back({run.start_reader_thread([m2] { m2->dataParserThread(); }),
                       "thread_for_m2_dataParserThread.join() done", Role::reader});
    threads.push_back({run.start_reader_thread([m2] { m2->alg_get_src_data(); }),
                       "thread_for_m2_alg_get_src_data.join() done", Role::reader});
  } else if (type == 3) {
    M4_data_wrapper* m4 = run.m4_wrapper.get();
    threads.push_back({run.start_reader_thread([m4] { m4->dataParserThread(); }), "", Role::reader});
    threads.push_back({run.start_reader_thread([m4] { m4->alg_get_src_data(); }), "", Role::reader});
  } else {
    MappingProcess* r = &run;
    threads.push_back({run.start_reader_thread([r] { MappingProcess::k7_reader_thread(r); }), "", Role::reader});
  }
  MappingProcess* r = &run;
  threads.push_back({start_guarded("Auto_saveMap", [r] { Auto_saveMap(*r); }),
                     logged ? "mapping.join() done" : "", Role::mapping});
  // The mapping thread's end waits on these two threads; whichever way they
  // return, it is told so and never waits on a dead consumer.
  threads.push_back({start_guarded("loop_thread",
                                   [r] {
                                     RaiseOnReturn done{r->loop_thread_done_flag, *r};
                                     MappingProcess::loop_thread(r);
                                   }),
                     logged ? "loop_thread.join() done" : "", Role::loop});
  threads.push_back({start_guarded("dyn_thread",
                                   [r] {
                                     RaiseOnReturn ended{r->dyn_thread_ended, *r};
                                     MappingProcess::dyn_thread(r);
                                   }),
                     logged ? "dyn_thread.join() done" : "", Role::dynamic});
}

void send_end_word(const char* word) {
  try {
    QLTransmissionManager::instance()->updateLogData(QString::fromUtf8(word));
  } catch (const std::exception& e) {
    spdlog::error("end word \"{}\" not sent: {}", word, e.what());
  } catch (...) {
    spdlog::error("end word \"{}\" not sent", word);
  }
}

// The whole job once the task was read. Whatever fails, every started thread
// is joined and one end word sent.
void run_job(MappingProcess& run, const std::string& task_path) {
  JobThread preview;
  JobThread writer;
  JobThread cleanup;
  std::vector<JobThread> model_threads;
  model_threads.reserve(5);  // no reallocation while threads are being added
  JobLogger logger;
  std::int32_t type = run.product_type;
  bool failed = false;

  try {
    MappingProcess* r = &run;
    preview.thread = start_guarded("live_view_thread", [r] { MappingProcess::live_view_thread(r); });
    preview.join_text = "finish mapping";

    logger.open(run.log_dir + kLogFileName);
    spdlog::info("initialize success");
    run.progress_percent = 1;

    writer.thread = start_guarded("shared_progress_writer", [r] { shared_progress_writer(r); });
    cleanup.thread = start_guarded("delete_pcd_thread", [r] { MappingProcess::delete_pcd_thread(r); });

    emit QLTransmissionManager::instance()->sendLogData(QStringLiteral("Mapping"));

    type = run.check_product_data(task_path);
    if (type == 0 || type == 1 || type == 3) {
      if (model_ok(run, type)) start_model_threads(run, type, model_threads);
    } else {
      spdlog::info("product_type {} has no mapping", type);
      run.raise_stop();
    }
  } catch (const std::exception& e) {
    spdlog::error("mapping job stopped: {}", e.what());
    failed = true;
  } catch (...) {
    spdlog::error("mapping job stopped by an unknown exception");
    failed = true;
  }

  if (failed) {
    // The job counts as failed, and whatever runs is asked to end so that the
    // joins below return: a running mapping thread ends the run itself.
    run.m2_ok_flag = false;
    run.k7_ok_flag = false;
    run.m4_ok_flag = false;
    const auto runs = [&model_threads](JobThread::Role role) {
      for (const auto& t : model_threads)
        if (t.role == role && t.thread.joinable()) return true;
      return false;
    };
    if (!runs(JobThread::Role::loop)) run.loop_thread_done_flag = true;
    if (!runs(JobThread::Role::dynamic)) run.dyn_thread_ended = true;
    if (runs(JobThread::Role::mapping)) {
      interrupt_flag = true;
      run.wake_waiters();
    } else {
      if (runs(JobThread::Role::reader)) {
        try {
          stop_source_readers(run);
        } catch (...) {
          spdlog::error("mapping job: the source readers could not be stopped");
        }
      }
      run.raise_stop();
    }
  }

  const bool k7 = type == 0;
  for (auto& t : model_threads) join_logged(t);
  if (!k7) writer.join_text = "write_state.join() done";
  join_logged(writer);
  if (!k7) cleanup.join_text = "delete_pcd_thread.join() done";
  join_logged(cleanup);
  // A cancel that came after the map was saved still ends the job as
  // cancelled: the host asked for nothing to be kept.
  if (QLTransmissionManager::instance()->getProcessState()) run.cancel_flag = true;
  send_end_word(slam_end_word(run, type));
  join_logged(preview);

  logger.close();

  run.lidar_frame_info_stream.close();
  run.match_result_stream.close();
  scramble_run_texts(run.log_dir);
}

}  // namespace

const char* slam_end_word(const MappingProcess& run, std::int32_t product_type) {
  if (run.insufficient_memory_flag) return "insufficient memory";
  if (run.cancel_flag) return "cancel";
  if (!run.output_write_error.empty()) return "failed";
  if (model_ok(run, product_type)) return "finish";
  return "failed";
}

void scramble_run_texts(const std::string& log_dir) {
  for (const char* file : {"lidar_frame_info.txt", "match_result.txt", kLogFileName}) {
    const std::string path = log_dir + file;
    try {
      scramble_file_in_place(path, path);
    } catch (const std::exception& e) {
      spdlog::error("{} not scrambled: {}", path, e.what());
    } catch (...) {
      spdlog::error("{} not scrambled", path);
    }
  }
}

namespace {

// A run whose map saving hands the run's state to a callback.
class HandOffRun : public MappingProcess {
 public:
  explicit HandOffRun(std::function<void(const SlamMapHandOff&)> sink) : sink_(std::move(sink)) {}
  void save_map() override {
    SlamMapHandOff out;
    out.poses = poses;
    out.lidar_poses = lidar_poses;
    out.key_pose_times = key_pose_times;
    out.key_frame_indices = key_frame_indices;
    out.lidar_base_time = lidar_base_time.load();
    out.map_cell_count = map_clouds.size();
    // The result texts are closed (and not yet scrambled) when map saving runs.
    std::ifstream results(ql::common::pathFromUtf8(log_dir + "match_result.txt"), std::ios::binary);
    std::string line;
    while (std::getline(results, line)) ++out.result_line_count;
    if (sink_) sink_(out);
  }

 private:
  std::function<void(const SlamMapHandOff&)> sink_;
};

// The allocator's settings while a job runs. The job frees and allocates
// buffers of megabytes per scan and hundreds of megabytes per map stage; by
// default the allocator hands such blocks back to the system and the next
// ones arrive as fresh pages, each faulted in by the kernel (a third of the
// job's CPU went to that). During the job freed memory stays with the
// process for the next buffer, all threads draw from one pool, and the job's
// end gives what is free back.
class JobAllocatorSettings {
 public:
  JobAllocatorSettings() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_ARENA_MAX, 1);
  }
  ~JobAllocatorSettings() {
    mallopt(M_ARENA_MAX, 0);  // the allocator's own limit again
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    malloc_trim(0);
  }
  JobAllocatorSettings(const JobAllocatorSettings&) = delete;
  JobAllocatorSettings& operator=(const JobAllocatorSettings&) = delete;

 private:
  static constexpr int kDefaultMmapMax = 65536;
  static constexpr int kDefaultTrimThreshold = 128 * 1024;
};

int run_entry(std::unique_ptr<MappingProcess> run, const std::string& task_path) {
  const JobAllocatorSettings allocator;
  try {
    run->init_run_objects();
    if (!run->profile_setup(task_path)) {
      send_end_word("failed");
      return 0;
    }
    run_job(*run, task_path);
  } catch (const std::exception& e) {
    spdlog::error("startNewSlamMapping: {}", e.what());
  } catch (...) {
    spdlog::error("startNewSlamMapping: unknown exception");
  }
  return 0;
}

}  // namespace

int startNewSlamMapping(std::string task_path) {
  try {
    return run_entry(std::make_unique<MappingProcess>(), task_path);
  } catch (...) {
    spdlog::error("startNewSlamMapping: the run object could not be made");
  }
  return 0;
}

int startNewSlamMappingHandingOffMap(std::string task_path, std::function<void(const SlamMapHandOff&)> save_map) {
  try {
    return run_entry(std::make_unique<HandOffRun>(std::move(save_map)), task_path);
  } catch (...) {
    spdlog::error("startNewSlamMapping: the run object could not be made");
  }
  return 0;
}
