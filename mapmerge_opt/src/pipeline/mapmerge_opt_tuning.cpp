// The tuning run: the optimisation and output of a merge replayed from text
// files (list files, global shift, global map, pose-graph observations, loops
// and loop candidates) and the frame-cloud cache they were written with, so
// that the pose graph and loop closure can be tried again without loading and
// aligning the data sets.
#include "mapmerge_opt/mapmerge_opt.h"

#include "loop/LcConfig.h"
#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"
#include "pipeline/Breakpoint.h"
#include "pipeline/KeyFrameLoops.h"

#include "common/CrLf.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_pack.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCachedFrames = 5000;
// New loops are searched at key frames less than this many keys from a key
// of a replayed loop.
constexpr std::int64_t kNewLoopKeyRange = 30;

std::string utf8(const std::wstring& text) { return ql::common::wideToUtf8(text); }

using Tokens = std::vector<std::string>;

Tokens split_blanks(const std::string& line) {
  Tokens tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Whole-token number parsers, independent of the C locale.
template <class Int>
bool parse_int(const std::string& token, Int& value) {
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool parse_double(const std::string& token, double& value) {
  const char* begin = token.data();
  if (!token.empty() && token[0] == '+') ++begin;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The 16 elements of a 4x4 matrix, row by row, from tokens[first].
bool parse_matrix(const Tokens& tokens, std::size_t first, Pose4d& m) {
  if (tokens.size() < first + 16) return false;
  for (int k = 0; k < 16; ++k) {
    if (!parse_double(tokens[first + static_cast<std::size_t>(k)], m(k / 4, k % 4))) return false;
  }
  return true;
}

// The lines of a UTF-8 list file, without line ends (a CR before the LF
// included) and without a leading byte-order mark; empty when the file
// cannot be opened.
std::vector<std::wstring> read_list(const fs::path& file) {
  std::vector<std::wstring> entries;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool first = true;
  while (ql::common::getLineNoCr(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    first = false;
    entries.push_back(ql::common::utf8ToWide(line));
  }
  return entries;
}

// A problem with one replay line, or nothing when it was taken.
using LineResult = std::optional<std::string>;

// Calls take(tokens) for every line of T + name; -1 after "can not open
// <what> file" when the file cannot be opened. A line that take refuses is
// skipped with a log line naming the file and line unless strict, which
// ends the reading with -1 instead.
int read_replay(const std::wstring& folder, const char* name, const char* what,
                const std::function<LineResult(const Tokens&)>& take, bool strict = false) {
  std::ifstream in(ql::common::pathFromWide(folder + ql::common::utf8ToWide(name)), std::ios::binary);
  if (!in) {
    spdlog::error("can not open {} file", what);
    return -1;
  }
  std::string line;
  for (std::size_t number = 1; ql::common::getLineNoCr(in, line); ++number) {
    const LineResult problem = take(split_blanks(line));
    if (!problem) continue;
    if (strict) {
      spdlog::error("{} line {}: {}", name, number, *problem);
      return -1;
    }
    spdlog::warn("{} line {} skipped: {}", name, number, *problem);
  }
  return 1;
}

}  // namespace

int mapmerge_opt::start_mapmerge_opt_tuning_2() {
  // Owned here and deleted when the entry returns, on every path.
  std::vector<std::unique_ptr<Qldata_pack>> containers;
  int r = -1;
  try {
    r = [&]() -> int {
      source_type = 2;
      merge_method = 1;
      progress_callback = nullptr;
      const std::wstring folder = tuning_path;
      std::error_code ec;
      // The output folder below is removed recursively: it must lie inside
      // an existing tuning folder, never at the root.
      if (folder.empty() || !fs::is_directory(ql::common::pathFromWide(folder), ec)) {
        spdlog::error("tuning_path \"{}\" is not an existing folder", utf8(folder));
        return -1;
      }
      const std::vector<std::wstring> container_list = read_list(ql::common::pathFromWide(folder + L"/each_data_qldata_path_name.txt"));
      const std::vector<std::wstring> cloud_list = read_list(ql::common::pathFromWide(folder + L"/each_data_cloud_path_name.txt"));

      const std::wstring out = folder + L"/output";
      const fs::path out_path = ql::common::pathFromWide(out);
      fs::remove_all(out_path, ec);
      if (!ec) fs::create_directories(out_path, ec);
      if (ec) {
        spdlog::error("output folder {} not prepared: {}", utf8(out), ec.message());
        return -1;
      }
      output_path = out;
      log_path = out + L"/mapmerge_opt_tuning_log.txt";

      std::string problem;
      if (container_list.empty()) {
        problem = "the container list each_data_qldata_path_name.txt is missing, unreadable or empty";
      } else if (cloud_list.size() < container_list.size()) {
        problem = fmt::format("the cloud list each_data_cloud_path_name.txt holds {} entries, fewer than the {} containers",
                              cloud_list.size(), container_list.size());
      }
      begin_entry(2, 1, nullptr, container_list.size(), problem);
      shift_from_replay = true;
      for (std::size_t i = 0; entry_error.empty() && i < container_list.size(); ++i) {
        EachData& d = each_data[i];
        const std::wstring work = out + L"/debug" + std::to_wstring(i);
        const fs::path work_path = ql::common::pathFromWide(work);
        fs::remove_all(work_path, ec);
        if (!ec) fs::create_directories(work_path, ec);
        if (ec) {
          entry_error = fmt::format("work folder {} not prepared: {}", utf8(work), ec.message());
          break;
        }
        d.qldata_path_name = container_list[i];
        if (!fs::is_regular_file(ql::common::pathFromWide(d.qldata_path_name), ec)) {
          entry_error = fmt::format("each_data[{}]: container {} does not exist", i, utf8(d.qldata_path_name));
          break;
        }
        containers.push_back(std::make_unique<Qldata_pack>());
        d.pack = containers.back().get();
        try {
          d.pack->reload_data_from_qldata_file(d.qldata_path_name, work);
        } catch (const std::exception& e) {
          entry_error = fmt::format("each_data[{}]: container {} not decoded into {}: {}", i, utf8(d.qldata_path_name),
                                    utf8(work), e.what());
          break;
        }
        if (!d.pack->reload_problem().empty()) {
          entry_error = fmt::format("each_data[{}]: container cut short: {}", i, d.pack->reload_problem());
          break;
        }
        d.cloud_path_name = cloud_list[i];
        d.data_path = work;
        d.index = static_cast<std::int32_t>(i);
      }
      return process_mapmerge_opt_tuning();
    }();
  } catch (const std::exception& e) {
    spdlog::error("tuning run failed: {}", e.what());
    r = -1;
  } catch (...) {
    spdlog::error("tuning run failed with an unknown error");
    r = -1;
  }
  containers.clear();
  for (EachData& d : each_data) d.pack = nullptr;
  // Closes the log file, which stays plain text; later messages of the
  // process still find a default logger.
  spdlog::drop_all();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stdout_color_sink_mt>()));
  log_file_opened = false;
  return r;
}

int mapmerge_opt::process_mapmerge_opt_tuning() {
  if (!open_run_log()) return -1;
  spdlog::info("initialize spdlog success");
  if (!entry_error.empty()) {
    spdlog::error(entry_error);
    return -1;
  }
  const std::wstring folder = tuning_path;

  // Global shift: in force for the output when its first line is 1.
  {
    std::ifstream in(ql::common::pathFromWide(folder + L"/global_shift.txt"), std::ios::binary);
    if (!in) {
      spdlog::error("can not open global_shift file");
      return -1;
    }
    std::string flag_line, shift_line;
    if (ql::common::getLineNoCr(in, flag_line)) {
      const Tokens flag = split_blanks(flag_line);
      int has_shift = -1;
      if (flag.size() != 1 || !parse_int(flag[0], has_shift) || (has_shift != 0 && has_shift != 1)) {
        spdlog::error("global_shift.txt line 1: \"{}\" is neither 0 nor 1", flag_line);
        return -1;
      }
      ql::common::getLineNoCr(in, shift_line);
      const Tokens shift = split_blanks(shift_line);
      double xyz[3] = {0.0, 0.0, 0.0};
      if (shift.size() != 3 || !parse_double(shift[0], xyz[0]) || !parse_double(shift[1], xyz[1]) ||
          !parse_double(shift[2], xyz[2])) {
        spdlog::error("global_shift.txt line 2: \"{}\" is no x y z", shift_line);
        return -1;
      }
      has_first_global_shift = has_shift == 1;
      for (int k = 0; k < 3; ++k) global_shift[k] = xyz[k];
    } else {
      // An empty file: no shift, whatever an earlier run on this object left.
      has_first_global_shift = false;
      global_shift[0] = global_shift[1] = global_shift[2] = 0.0;
    }
    spdlog::info("global_shift: {}, {}, {}", global_shift[0], global_shift[1], global_shift[2]);
  }

  // Declared in the order of building; they go in the reverse order.
  GlobalMapCached global_map(kCachedFrames, folder + L"/pcd/");
  spdlog::info("process_global_map start");
  int last_data = -1;
  int r = read_replay(
      folder, "/global_map.txt", "global_map",
      [&](const Tokens& t) -> LineResult {
        int data = 0, key = 0;
        double base_time = 0.0, time = 0.0;
        Pose4d pose;
        if (t.size() != 20 || !parse_int(t[0], data) || !parse_double(t[1], base_time) ||
            !parse_double(t[2], time) || !parse_matrix(t, 3, pose) || !parse_int(t[19], key) ||
            (key != 0 && key != 1))
          return "expected data index, base time, frame time, 16 pose elements and a key-frame flag 0 or 1";
        // The output gathers a data set's frames until the index changes,
        // so the indices run 0, 1, ... in order, each a data set of the run.
        if (data < 0 || data >= data_num || data < last_data || data > last_data + 1)
          return fmt::format("data index {} after {} (the frames must hold the {} data sets in order from 0)", data,
                             last_data, data_num);
        last_data = data;
        global_map.add_data_index(data);
        global_map.add_base_time(base_time);
        global_map.add_time(time);
        global_map.add_pose(pose);
        global_map.add_origin_pose(pose);
        global_map.add_empty_cloud();
        if (key == 1) {
          const std::uint64_t frames = global_map.get_pose_num();
          global_map.add_key_index(static_cast<int>(frames - 1));
          spdlog::info("global map key_frame = true. data: {}, key id: {}, id: {}", data, global_map.get_key_num() - 1,
                       frames - 1);
        }
        return std::nullopt;
      },
      true);
  if (r != 1) return r;
  // A data set without frames would get no output while the run succeeds.
  if (last_data + 1 != data_num) {
    spdlog::error("/global_map.txt holds frames of {} of the {} data sets", last_data + 1, data_num);
    return -1;
  }

  PoseOptimization pose_optimization(&global_map);
  const mapmerge::LcConfig lc_config =
      vehicle_flag ? mapmerge::make_vehicle_lc_config() : mapmerge::make_handheld_lc_config();
  mapmerge::LoopClosure loop_closure(&global_map, lc_config);
  spdlog::info("pose_optimization start");
  pose_optimization.pose_graph_use_key_frame = true;
  spdlog::info("pose_optimization.pose_graph_use_key_frame: {}", pose_optimization.pose_graph_use_key_frame);
  pose_optimization.add_all_pose_obs();

  const int data_sets = last_data + 1;
  const std::uint64_t key_num = global_map.get_key_num();
  const auto data_index = [&](const std::string& token, int& d) -> LineResult {
    if (!parse_int(token, d)) return fmt::format("data index \"{}\" is no integer", token);
    if (d < 0 || d >= data_sets) return fmt::format("data index {} is outside the map's {} data sets", d, data_sets);
    return std::nullopt;
  };
  const auto key_pair = [&](const Tokens& t, std::uint64_t& a, std::uint64_t& b) -> LineResult {
    if (t.size() < 2 || !parse_int(t[0], a) || !parse_int(t[1], b))
      return std::string("expected two key-frame indices");
    if (a >= key_num || b >= key_num)
      return fmt::format("key-frame index {} or {} is outside the map's {} key frames", a, b, key_num);
    return std::nullopt;
  };
  // Mark and RTK files: per line a data index, then absolute times; the
  // observation is added also without times.
  using AddTimes = void (PoseOptimization::*)(const int&, const std::deque<double>&);
  const auto read_times = [&](const char* name, const char* what, const char* kind, const char* times_name,
                              AddTimes add) {
    return read_replay(folder, name, what, [&](const Tokens& t) -> LineResult {
      if (t.empty()) return std::string("no data index");
      int d = 0;
      if (LineResult problem = data_index(t[0], d)) return problem;
      std::deque<double> times;
      for (std::size_t k = 1; k < t.size(); ++k) {
        double time = 0.0;
        if (!parse_double(t[k], time)) return fmt::format("time \"{}\" is no number", t[k]);
        times.push_back(time);
      }
      (pose_optimization.*add)(d, times);
      spdlog::info("pose optimization {}. data_index: {}, {}.size(): {}", kind, d, times_name, times.size());
      return std::nullopt;
    });
  };
  r = read_times("/optimization_mark.txt", "optimization_mark", "mark", "marks_time", &PoseOptimization::add_mark_obs);
  if (r != 1) return r;
  r = read_times("/optimization_rtk.txt", "optimization_rtk", "rtk", "rtk_time", &PoseOptimization::add_rtk_obs);
  if (r != 1) return r;
  r = read_replay(folder, "/optimization_breakpoint.txt", "optimization_breakpoint",
                  [&](const Tokens& t) -> LineResult {
                    int ref = 0, cur = 0;
                    Pose4d m;
                    if (t.size() != 18 || !parse_matrix(t, 2, m))
                      return std::string("expected two data indices and 16 matrix elements");
                    if (LineResult problem = data_index(t[0], ref)) return problem;
                    if (LineResult problem = data_index(t[1], cur)) return problem;
                    pose_optimization.add_breakpoint_obs(ref, cur, m);
                    spdlog::info("pose optimization breakpoint. ref data: {}, cur data: {}", ref, cur);
                    return std::nullopt;
                  });
  if (r != 1) return r;
  // Loop lines: key frames a and b, then a 4x4 matrix.
  const auto loop_line = [&](const Tokens& t, std::uint64_t& a, std::uint64_t& b, Pose4d& m) -> LineResult {
    if (t.size() != 18 || !parse_matrix(t, 2, m))
      return std::string("expected two key-frame indices and 16 matrix elements");
    return key_pair(t, a, b);
  };
  r = read_replay(folder, "/optimization_loop.txt", "optimization_loop", [&](const Tokens& t) -> LineResult {
    std::uint64_t a = 0, b = 0;
    Pose4d m;
    if (LineResult problem = loop_line(t, a, b, m)) return problem;
    pose_optimization.add_loop_obs(a, b, m);
    spdlog::info("loop succeeded. from: {}-{}, to: {}-{}", global_map.get_key_data_index_at(a), a,
                 global_map.get_key_data_index_at(b), b);
    return std::nullopt;
  });
  if (r != 1) return r;

  // The keys around which new loops are searched: both keys of every loop
  // added below.
  std::vector<std::uint64_t> loop_keys;
  const auto add_searched_loop = [&](const char* kind, std::uint64_t a, std::uint64_t b, const Pose4d& relative) {
    pose_optimization.add_loop_obs(a, b, relative);
    spdlog::info("{} succeeded. from: {}-{}, to: {}-{}", kind, global_map.get_key_data_index_at(a), a,
                 global_map.get_key_data_index_at(b), b);
    loop_keys.push_back(a);
    loop_keys.push_back(b);
  };
  r = read_replay(folder, "/optimization_cloud_loop.txt", "optimization_cloud_loop", [&](const Tokens& t) -> LineResult {
    std::uint64_t a = 0, b = 0;
    Pose4d world;
    if (LineResult problem = loop_line(t, a, b, world)) return problem;
    add_searched_loop("cloud_loop", a, b,
                      mapmerge::rigid_inverse(global_map.get_key_pose_at(a)) * world * global_map.get_key_pose_at(b));
    return std::nullopt;
  });
  if (r != 1) return r;
  r = read_replay(folder, "/optimization_try_loop.txt", "optimization_try_loop", [&](const Tokens& t) -> LineResult {
    std::uint64_t a = 0, b = 0;
    if (t.size() != 2) return std::string("expected two key-frame indices");
    if (LineResult problem = key_pair(t, a, b)) return problem;
    Pose4d relative;
    if (!mapmerge::register_loop_candidate(global_map, a, b, relative)) return std::nullopt;
    add_searched_loop("try_loop", a, b, relative);
    return std::nullopt;
  });
  if (r != 1) return r;

  pose_optimization.optimization();
  // A later tuning call on this object reads from the output folder.
  tuning_path = output_path;

  spdlog::info("new_loop_around start");
  for (std::uint64_t i = 0; i < key_num; ++i) {
    const auto near_loop = std::any_of(loop_keys.begin(), loop_keys.end(), [i](std::uint64_t k) {
      const auto gap = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(k);
      return gap > -kNewLoopKeyRange && gap < kNewLoopKeyRange;
    });
    if (near_loop) mapmerge::close_loops_at_key(global_map, pose_optimization, loop_closure, i);
  }
  pose_optimization.optimization();

  return process_output(&global_map);
}
