// The two merge entries, the pipeline driver and the run's log.
#include "mapmerge_opt/mapmerge_opt.h"

#include "loop/LcConfig.h"
#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"

#include "VKCoreLib/GenericProgressCallback.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kLoggerName = "QLSLAM";
constexpr std::uint64_t kCachedFrames = 5000;

// Why data set i's folder cannot serve the run, or empty when it can.
std::string data_path_problem(const std::wstring& data_path, std::size_t i) {
  // An empty path is tested first so that the message says so, instead of naming a folder with no
  // name.
  if (data_path.empty()) return fmt::format("each_data[{}].data_path is empty", i);
  std::error_code ec;
  // With the error code passed, a folder that cannot be examined gives false instead of throwing,
  // and so counts as missing.
  if (!fs::is_directory(ql::common::pathFromWide(data_path), ec))
    return fmt::format("each_data[{}].data_path {} is not an existing folder", i, ql::common::wideToUtf8(data_path));
  return {};
}

// Reports the first vector shorter than count, or empty when all are long enough. With 3 packs and
// 2 indices the text is "indices holds 2 entries, fewer than the 3 of packs". A longer vector
// passes, and its surplus entries are neither read nor written back.
std::string short_vectors_problem(const char* count_name, std::size_t count,
                                  std::initializer_list<std::pair<const char*, std::size_t>> others) {
  for (const auto& [name, size] : others) {
    if (size < count) return fmt::format("{} holds {} entries, fewer than the {} of {}", name, size, count, count_name);
  }
  return {};
}

// Errors raised before the run's log exists, or after it is closed, go to
// whatever default logger there is.
void log_outside_run(const std::string& text) {
  // The raw pointer is null once the default logger has been dropped, hence the test.
  if (auto* logger = spdlog::default_logger_raw()) logger->error(text);
}

// The body's result, or -1 after logging an exception it let out.
template <class Body>
int run_guarded(Body&& body) {
  // Turning an exception into -1 here lets both entries go on to finish_run, which has to close
  // the log whatever the pipeline did.
  try {
    return body();
  } catch (const std::exception& e) {
    log_outside_run(fmt::format("merge run failed: {}", e.what()));
  } catch (...) {
    log_outside_run("merge run failed with an unknown error");
  }
  return -1;
}

}  // namespace

// Clears what an earlier run on the same object left behind. The vectors' problem is only stored
// here because no run log is open yet; process_check_inputs logs it and ends the run.
void mapmerge_opt::begin_entry(int source, int method, VKCoreLib::GenericProgressCallback* progress, std::size_t count,
                               std::string vectors_problem) {
  source_type = source;
  merge_method = method;
  progress_callback = progress;
  entry_error = std::move(vectors_problem);
  entry_notes.clear();
  shift_from_replay = false;
  data_num = static_cast<int>(count);
  each_data.resize(count);
}

int mapmerge_opt::start_mapmerge_opt_1(const int& method, VKCoreLib::GenericProgressCallback* progress,
                                       std::vector<Qldata_pack*>& packs, std::vector<vkHObject*>& objects,
                                       std::vector<std::wstring>& data_paths, std::vector<int>& indices,
                                       const std::wstring& log_path) {
  int r = run_guarded([&] {
    const std::size_t n = packs.size();
    begin_entry(1, method, progress, n,
                short_vectors_problem("packs", n,
                                      {{"objects", objects.size()},
                                       {"data_paths", data_paths.size()},
                                       {"indices", indices.size()}}));
    // When a vector is too short the copy is skipped altogether, as indexing it up to n would read
    // past its end.
    for (std::size_t i = 0; entry_error.empty() && i < n; ++i) {
      EachData& d = each_data[i];
      d.pack = packs[i];
      d.host_object = objects[i];
      d.data_path = data_paths[i];
      d.index = indices[i];
    }
    this->log_path = log_path;
    // Called even with entry_error set, since the log that reports the error is opened in there.
    return process_mapmerge_opt();
  });
  r = finish_run(r);
  // After a failure (-1) or a cancel (100) the caller's vectors stay as they were passed in.
  if (r == 1) write_back(packs, objects, data_paths, indices);
  return r;
}

int mapmerge_opt::start_mapmerge_opt_2(const int& method, VKCoreLib::GenericProgressCallback* progress,
                                       std::vector<std::wstring>& container_paths,
                                       std::vector<std::wstring>& cloud_paths, std::vector<std::wstring>& data_paths,
                                       std::vector<int>& indices, const std::wstring& log_path,
                                       const std::wstring& output_path) {
  // Owned here and deleted when the entry returns, on every path.
  std::vector<std::unique_ptr<Qldata_pack>> containers;
  int r = run_guarded([&] {
    const std::size_t n = container_paths.size();
    begin_entry(2, method, progress, n,
                short_vectors_problem("container_paths", n,
                                      {{"cloud_paths", cloud_paths.size()},
                                       {"data_paths", data_paths.size()},
                                       {"indices", indices.size()}}));
    for (std::size_t i = 0; entry_error.empty() && i < n; ++i) {
      EachData& d = each_data[i];
      d.qldata_path_name = container_paths[i];
      // Stays null for the data sets after the one where decoding stops; entry_error or the folder
      // check then ends the run before a stage uses the pointer.
      d.pack = nullptr;
      d.cloud_path_name = cloud_paths[i];
      d.data_path = data_paths[i];
      d.index = indices[i];
    }
    // The decode writes into the data folders; an unusable one is refused
    // (by the input check, once the log is open) before any container is
    // decoded.
    bool decode = entry_error.empty();
    for (std::size_t i = 0; decode && i < n; ++i) decode = data_path_problem(data_paths[i], i).empty();
    for (std::size_t i = 0; decode && i < n; ++i) {
      EachData& d = each_data[i];
      containers.push_back(std::make_unique<Qldata_pack>());
      d.pack = containers.back().get();
      // A container that cannot be opened would otherwise show only as a
      // table missing from it, with no file named.
      errno = 0;
      if (!std::ifstream(ql::common::pathFromWide(d.qldata_path_name), std::ios::binary).is_open()) {
        // errno was zeroed just before the open, so a reason left by some earlier call cannot be
        // reported here.
        entry_error = fmt::format("each_data[{}]: container {} cannot be read: {}", i, ql::common::wideToUtf8(d.qldata_path_name),
                                  errno != 0 ? std::strerror(errno) : "it does not open");
        decode = false;
        continue;
      }
      try {
        // The container library decodes only into an empty folder and
        // otherwise leaves the container empty.
        if (!fs::is_empty(ql::common::pathFromWide(d.data_path))) {
          // Only a note, not an error: the run goes on and process_check_inputs logs it as a
          // warning. If the folder cannot be examined, is_empty throws and the handler below sets
          // entry_error instead.
          entry_notes.push_back(fmt::format(
              "each_data[{}]: data folder {} is not empty, so the container {} is not decoded (it is decoded only "
              "into an empty folder)",
              i, ql::common::wideToUtf8(d.data_path), ql::common::wideToUtf8(d.qldata_path_name)));
        }
        d.pack->reload_data_from_qldata_file(d.qldata_path_name, d.data_path);
        // A merge of a container cut short would write its result without
        // the parts the cut took.
        if (!d.pack->reload_problem().empty()) {
          entry_error = fmt::format("each_data[{}]: container cut short: {}", i, d.pack->reload_problem());
          decode = false;
        }
      } catch (const std::exception& e) {
        entry_error = fmt::format("each_data[{}]: container {} not decoded into {}: {}", i, ql::common::wideToUtf8(d.qldata_path_name),
                                  ql::common::wideToUtf8(d.data_path), e.what());
        decode = false;
      }
    }
    this->log_path = log_path;
    this->output_path = output_path;
    return process_mapmerge_opt();
  });
  // Must wait until the pipeline has returned, because the stages work on these containers through
  // each_data.
  containers.clear();
  // The records would otherwise keep pointers to the deleted containers.
  for (EachData& d : each_data) d.pack = nullptr;
  r = finish_run(r);
  if (r == 1) write_back(container_paths, cloud_paths, data_paths, indices);
  return r;
}

// Runs the stages in order. A stage returns 1 to continue; any other value, such as -1 for a
// failure or 100 for a cancel, ends the run and is returned unchanged.
int mapmerge_opt::process_mapmerge_opt() {
  report_progress(1.0f);
  // The first data set in the caller's order holds the frame-cloud cache,
  // whatever order the stages give the records later.
  const std::wstring first_data_path = each_data.empty() ? std::wstring() : each_data.front().data_path;
  if (!open_run_log()) return -1;
  spdlog::info("initialize spdlog success");

  int r = process_check_inputs();
  if (r != 1) return r;
  r = process_check_vehicle();
  if (r != 1) return r;
  if (merge_method == 1) {
    r = process_check_breakpoint();
    if (r != 1) return r;
  } else {
    // The field outlives a run, so it is set here too: a BREAKPOINT left from an earlier run would
    // send these data sets through the breakpoint alignment and add breakpoint edges to the graph.
    input_transform_method = OTHERS;
    spdlog::info("input_transform_method = INPUT_TRANSFORM_TYPES::OTHERS");
  }
  r = process_get_each_data();
  if (r != 1) return r;
  if (input_transform_method == BREAKPOINT) {
    r = process_breakpoint_align();
    if (r != 1) return r;
  }
  // Has to precede the global map. Later stages use the position in each_data as the data set's
  // number: process_optimization passes it with marks and RTK fixes, and process_output looks
  // records up by a frame's data index. Sorting afterwards would pair frames with the wrong
  // records.
  r = process_reindex_by_global_shift();
  if (r != 1) return r;

  const std::wstring cache_folder = first_data_path + L"/pcd/";
  const fs::path cache = ql::common::pathFromWide(cache_folder);
  std::error_code ec;
  // Deletes whatever the pcd folder holds. This relies on process_check_inputs having refused
  // empty data paths, as an empty one would make the target "/pcd/" at the root. A folder that
  // does not exist is no error for remove_all.
  fs::remove_all(cache, ec);
  // Skipped after a failed removal, so that ec still holds the removal's reason for the message
  // below.
  if (!ec) fs::create_directories(cache, ec);
  if (ec) {
    spdlog::error("frame cloud cache folder {} not prepared: {}", ql::common::wideToUtf8(cache_folder), ec.message());
    return -1;
  }

  // Declared in the order of building; they go in the reverse order: loop
  // closure, settings, pose optimisation, store.
  GlobalMapCached global_map(kCachedFrames, cache_folder);
  r = process_global_map(&global_map);
  if (r != 1) return r;
  PoseOptimization pose_optimization(&global_map);
  mapmerge::LcConfig lc_config;
  lc_config = vehicle_flag ? mapmerge::make_vehicle_lc_config() : mapmerge::make_handheld_lc_config();
  // The same settings go to the loop closer and to process_optimization, whose candidate test
  // reads its distance and key gap from them.
  mapmerge::LoopClosure loop_closure(&global_map, lc_config);
  r = process_optimization(&global_map, &pose_optimization, &loop_closure, lc_config);
  if (r == 1) r = process_output(&global_map);
  // The output stage stops at 99, so 100 is reported only for a run that succeeded.
  if (r == 1) report_progress(100.0f);
  return r;
}

int mapmerge_opt::process_check_inputs() {
  // Comes before the folder checks because short vectors leave the records unfilled, and an empty
  // data_path would then be blamed instead.
  if (!entry_error.empty()) {
    // Given as the only argument, the text is logged as it is, so braces in a path are not taken
    // for format fields.
    spdlog::error(entry_error);
    return -1;
  }
  for (const std::string& note : entry_notes) spdlog::warn(note);
  if (each_data.empty()) {
    spdlog::error("no data sets to merge");
    return -1;
  }
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    // The path entry has already tested the folders, but only to decide whether to decode; the
    // reason is logged here.
    const std::string problem = data_path_problem(each_data[i].data_path, i);
    if (!problem.empty()) {
      spdlog::error(problem);
      return -1;
    }
  }
  return 1;
}

// Installs the logger even when the file cannot be opened, so that the failure at least reaches
// the console. The false returned then ends the run, and log_file_opened tells finish_run whether
// there is a file to scramble.
bool mapmerge_opt::open_run_log() {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
  std::string file_error;
  log_file_opened = false;
  try {
    const fs::path file = ql::common::pathFromWide(log_path);
    std::error_code ec;
    if (log_path.empty()) {
      file_error = "empty path";
    } else if (fs::is_directory(file, ec)) {
      file_error = "it is a folder";
    } else {
      // The true truncates the file. finish_run scrambles the log in place, so appending would mix
      // plain lines with scrambled ones. A sink that cannot open its file throws, which leaves
      // log_file_opened false.
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(ql::common::pathToUtf8(file), true));
      log_file_opened = true;
    }
  } catch (const std::exception& e) {
    file_error = e.what();
  }
  auto logger = std::make_shared<spdlog::logger>(kLoggerName, sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::debug);
  // Debug lines may stay buffered until the next message of info level or above.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  if (!log_file_opened) spdlog::error("log file {} not opened: {}", ql::common::wideToUtf8(log_path), file_error);
  return log_file_opened;
}

int mapmerge_opt::finish_run(int result) {
  // Releases the run's logger and with it the file sink, so the log is closed before the codec
  // rewrites it.
  spdlog::drop_all();
  // Later messages of the process must find a default logger.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>()));
  // Only a log this run has written is scrambled: scrambling any other file
  // at that path would corrupt it.
  if (!log_file_opened) return result;
  // Cleared at once because a later entry can fail before open_run_log and still come here; a flag
  // left set would put the file through the codec a second time.
  log_file_opened = false;
  try {
    Qldata_codec codec;
    codec.encrypt_decrypt_file(log_path, log_path);
  } catch (const std::exception& e) {
    log_outside_run(fmt::format("log file {} not scrambled: {}", ql::common::wideToUtf8(log_path), e.what()));
    // The run then counts as failed even if the merge returned 1, and the entry skips write_back.
    return -1;
  }
  return result;
}

void mapmerge_opt::report_progress(float percent) const {
  if (progress_callback) progress_callback->update(percent);
}

// The entries come back in the final order of each_data, not the caller's. If only the second of
// two data sets carries the global shift, indices 10, 11 return as 11, 10, with packs, objects and
// folders moved alike. The vectors are long enough because the entry checked them against the
// count each_data was sized to.
void mapmerge_opt::write_back(std::vector<Qldata_pack*>& packs, std::vector<vkHObject*>& objects,
                              std::vector<std::wstring>& data_paths, std::vector<int>& indices) const {
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    packs[i] = each_data[i].pack;
    objects[i] = each_data[i].host_object;
    data_paths[i] = each_data[i].data_path;
    indices[i] = each_data[i].index;
  }
}

void mapmerge_opt::write_back(std::vector<std::wstring>& container_paths, std::vector<std::wstring>& cloud_paths,
                              std::vector<std::wstring>& data_paths, std::vector<int>& indices) const {
  for (std::size_t i = 0; i < each_data.size(); ++i) {
    // By now name_outputs has put the new files into the records, so the caller's input paths are
    // replaced by those of the outputs: scan.las may become scan.optimized.las in the output
    // folder.
    container_paths[i] = each_data[i].qldata_path_name;
    cloud_paths[i] = each_data[i].cloud_path_name;
    data_paths[i] = each_data[i].data_path;
    indices[i] = each_data[i].index;
  }
}
