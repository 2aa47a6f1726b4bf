// The merge entries and the driver: stage order up to the loader, results,
// the scrambled run log, the caller's vectors and refused input.
#include "MergeRunTestSupport.h"

#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using merge_test::breakpointStatus;
using merge_test::ScratchDir;
using merge_test::statusPack;
using merge_test::unscrambledLog;
using merge_test::writeStatusContainer;

fs::path wpath(const std::wstring& wide) { return ql::common::pathFromWide(wide); }

using merge_test::contains;

// A path run of data sets whose containers hold the given status documents.
// Containers lie beside the data folders; data set 0's folder has a
// non-ASCII name.
struct PathRun {
  // Must stay declared ahead of log: members are initialised in declaration order, and the log
  // path is built from this folder.
  ScratchDir dir{"path_run"};
  std::vector<std::wstring> containers, clouds, data_paths;
  std::vector<int> indices;
  fs::path log;

  // Builds the parallel vectors a path run takes, one entry per status. The data folders are
  // created empty, which the run insists on before it decodes a container into them.
  explicit PathRun(const std::vector<std::string>& statuses) : log(dir.file("merge.log")) {
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      const fs::path folder = dir.path / fs::u8path(i == 0 ? u8"Datensatz_Grün" : "set" + std::to_string(i));
      fs::create_directories(folder);
      const fs::path container = dir.file("set" + std::to_string(i) + ".qldata");
      writeStatusContainer(container, statuses[i]);
      containers.push_back(container.wstring());
      // No cloud is written at this path, so a run that gets as far as the loader fails there with
      // -1.
      clouds.push_back(dir.file("set" + std::to_string(i) + ".las").wstring());
      data_paths.push_back(ql::common::pathToWide(folder));
      // Starting at 40 keeps the indices apart from the positions, so a run that renumbered them
      // would be noticed.
      indices.push_back(40 + static_cast<int>(i));
    }
  }
  // Passes the members themselves, not copies, so whatever the run does to the caller's vectors
  // shows up in this object.
  int run(mapmerge_opt& merge, int method, VKCoreLib::GenericProgressCallback* progress) {
    return merge.start_mapmerge_opt_2(method, progress, containers, clouds, data_paths, indices, log.wstring(),
                                      dir.path.wstring());
  }
  // The vectors as the caller passed them.
  void expectVectorsUnchanged(const PathRun& before) const {
    EXPECT_EQ(containers, before.containers);
    EXPECT_EQ(clouds, before.clouds);
    EXPECT_EQ(data_paths, before.data_paths);
    EXPECT_EQ(indices, before.indices);
  }
  // Takes a decode_temp folder inside the data folder as the sign that the container was decoded.
  // A data path that is missing or names a file simply yields false.
  bool decoded(std::size_t i) const { return fs::exists(wpath(data_paths[i]) / "decode_temp"); }
};

// The containers are decoded first and their work modes compared next. Differing modes end the run
// with -2 after a single progress report and before the breakpoint check.
TEST(MergeRun, MixedWorkModesEndTheRunWithAScrambledLog) {
  PathRun run({"work_mode: onboard", "work_mode: hand"});
  const PathRun before = run;
  vkhost_testkit::RecordingProgress progress;
  mapmerge_opt merge;
  EXPECT_EQ(run.run(merge, 1, &progress), -2);
  EXPECT_EQ(progress.percents(), std::vector<float>{1.0f});
  run.expectVectorsUnchanged(before);
  EXPECT_TRUE(run.decoded(0) && run.decoded(1));
  EXPECT_TRUE(merge.vehicle_flag) << "the first data set's flag";

  // The raw bytes are searched for a line that the unscrambled text must contain. Its absence here
  // thus shows scrambling, not a line that was never logged.
  const std::string raw = test_support::readBytes(run.log.string());
  EXPECT_FALSE(contains(raw, "initialize spdlog success")) << "the log is scrambled";
  const std::string text = unscrambledLog(run.log);
  EXPECT_TRUE(contains(text, "initialize spdlog success")) << text;
  EXPECT_TRUE(contains(text, "process_check_vehicle start"));
  EXPECT_TRUE(contains(text, "work_mode: onboard"));
  EXPECT_FALSE(contains(text, "process_check_breakpoint start"));
  EXPECT_TRUE(contains(text, "[QLSLAM] [info]")) << "spdlog's default pattern, logger QLSLAM";
}

// Memory runs up to the loading stage (null host objects end it), or to
// the stage that ends them: the breakpoint check runs for method 1 only.
TEST(MergeRun, MethodChoosesBreakpointChainingOrIndependentMaps) {
  // In the chain b names a and c names b as predecessor, so there is a single start. In two_roots
  // neither data set names one.
  const std::vector<std::string> chain = {breakpointStatus("a", "", -1), breakpointStatus("b", "a", 12.5),
                                          breakpointStatus("c", "b", 30.0)};
  const std::vector<std::string> two_roots = {breakpointStatus("a", "", -1), breakpointStatus("b", "", -1)};
  struct Case {
    const char* name;
    int method;
    std::vector<std::string> statuses;
    bool with_callback;
    int result;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    std::vector<float> percents = {1.0f, 2.0f, 2.0f};  // the loader reports before the first data set
  };
  // The same two roots give -10 under method 1, where both are reported at depth 0 and the loader
  // is not reached. Under method 2 they pass as independent maps and the run goes on to the
  // loader, which ends it with -1.
  const std::vector<Case> cases = {
      {"method 1 on a chain",
       1,
       chain,
       true,
       -1,
       {"process_check_breakpoint start", "input_transform_method = INPUT_TRANSFORM_TYPES::BREAKPOINT",
        "each_data[0].host_object is not a point cloud"},
       {"INPUT_TRANSFORM_TYPES::OTHERS"}},
      {"method 0", 0, chain, false, -1, {"INPUT_TRANSFORM_TYPES::OTHERS", "each_data[0].host_object is not a point cloud"}, {"process_check_breakpoint start"}},
      {"method 2", 2, two_roots, true, -1, {"INPUT_TRANSFORM_TYPES::OTHERS", "each_data[0].host_object is not a point cloud"}, {"process_check_breakpoint start"}},
      {"method 1 with two roots",
       1,
       two_roots,
       false,
       -10,
       {"depth == 0, data: 0", "depth == 0, data: 1", "INPUT_TRANSFORM_TYPES::OTHERS"},
       {"process_get_each_data"},
       {1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("memory_run");
    // Owns the packs for the length of the run, as packs holds plain pointers to them.
    std::vector<std::unique_ptr<Qldata_pack>> owned;
    std::vector<Qldata_pack*> packs;
    std::vector<vkHObject*> objects;
    std::vector<std::wstring> data_paths;
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      owned.push_back(statusPack(c.statuses[i]));
      packs.push_back(owned.back().get());
      objects.push_back(nullptr);
      const fs::path folder = dir.file("set" + std::to_string(i));
      fs::create_directories(folder);
      data_paths.push_back(ql::common::pathToWide(folder));
      // Steps of three (0, 3, 6) make the indices differ from the positions after the first, so
      // renumbering would show.
      indices.push_back(static_cast<int>(i) * 3);
    }
    const auto packs_before = packs;
    const auto paths_before = data_paths;
    const auto indices_before = indices;
    vkhost_testkit::RecordingProgress progress;
    const fs::path log = dir.file("merge.log");
    mapmerge_opt merge;
    EXPECT_EQ(merge.start_mapmerge_opt_1(c.method, c.with_callback ? &progress : nullptr, packs, objects, data_paths,
                                         indices, log.wstring()),
              c.result);
    EXPECT_EQ(packs, packs_before);
    EXPECT_EQ(data_paths, paths_before);
    EXPECT_EQ(indices, indices_before);
    // Runs without a callback have no reports to compare; they check that a null callback is
    // accepted.
    if (c.with_callback) EXPECT_EQ(progress.percents(), c.percents);
    for (const auto& folder : data_paths) {
      // A run that ends before or in the loader must leave no map output behind in the data
      // folders.
      EXPECT_FALSE(fs::exists(wpath(folder) / "map.pcd"));
      EXPECT_FALSE(fs::exists(wpath(folder) / "pcd"));
    }
    const std::string text = unscrambledLog(log);
    for (const auto& line : c.lines) EXPECT_TRUE(contains(text, line)) << line << "\n"
                                                                       << text;
    for (const auto& line : c.absent) EXPECT_FALSE(contains(text, line)) << line;
  }
}

// Input the run cannot use: -1, a line saying why (on the console, and in the
// run's log when it could be opened), the caller's vectors untouched,
// nothing thrown. Unusable data folders are refused before any container
// is decoded.
TEST(MergeRun, BadInputIsRefusedWithALogLine) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    int method;
    // Damages a run that was built correctly, either in its vectors and log path or on disk.
    std::function<void(PathRun&)> spoil;
    std::vector<std::string> lines;
    std::vector<bool> decoded;  // per data set: its container was decoded
  };
  const std::vector<std::string> fine = {"work_mode: hand", "work_mode: hand"};
  // The decoded flags tell how far a run got. Unusable paths and short vectors are refused before
  // decoding (false, false), while a log path naming a folder is noticed after it (true, true). In
  // the last case data set 0 fails, yet data set 1 is still decoded, so one failure does not stop
  // the containers after it.
  const std::vector<Case> cases = {
      {"no data sets", {}, 1, [](PathRun&) {}, {"no data sets to merge"}, {}},
      {"empty data path", fine, 1, [](PathRun& r) { r.data_paths[1].clear(); }, {"each_data[1].data_path is empty"}, {false, false}},
      {"missing data folder",
       fine,
       1,
       [](PathRun& r) { fs::remove(wpath(r.data_paths[1])); },
       {"each_data[1].data_path", "is not an existing folder"},
       {false, false}},
      {"data path naming a file",
       fine,
       1,
       [](PathRun& r) { r.data_paths[1] = r.containers[1]; },
       {"is not an existing folder"},
       {false, false}},
      {"fewer indices than containers",
       fine,
       1,
       [](PathRun& r) { r.indices.pop_back(); },
       {"indices holds 1 entries, fewer than the 2 of container_paths"},
       {false, false}},
      {"log path naming a folder",
       fine,
       1,
       [](PathRun& r) { r.log = r.dir.path; },
       {"not opened: it is a folder"},
       {true, true}},
      {"work_mode given as a map",
       {"work_mode: hand", "work_mode: {mode: hand}"},
       1,
       [](PathRun&) {},
       {"each_data[1]: work_mode of the slam status not readable"},
       {true, true}},
      {"breakpoint given as a plain value",
       {breakpointStatus("a", "", -1), "work_mode: hand\nbreakpoint: 3"},
       1,
       [](PathRun&) {},
       {"each_data[1]: breakpoint of the slam status not readable"},
       {true, true}},
      {"missing container",
       fine,
       1,
       [](PathRun& r) { fs::remove(wpath(r.containers[1])); },
       {"each_data[1]: container ", ".qldata cannot be read: No such file or directory"},
       {true, false}},
      {"data folder not empty",
       fine,
       1,
       [](PathRun& r) { test_support::writeBytes((wpath(r.data_paths[0]) / "old.txt").string(), "x"); },
       {"data folder", "is not empty, so the container", "load slam_status_yaml_base_pack failed",
        "each_data[0]: no slam status in the container", "(0 parts loaded)"},
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathRun run(c.statuses);
    c.spoil(run);
    // Copied after the spoiling and before the run. An earlier copy would differ from the vectors
    // a case changed on purpose, for example by pop_back, and the comparison would fail for the
    // wrong reason.
    const PathRun before = run;
    mapmerge_opt merge;
    // Starts at 0 so that a run that throws, and so assigns nothing, cannot pass for the expected
    // -1.
    int result = 0;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(result = run.run(merge, c.method, nullptr));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    run.expectVectorsUnchanged(before);
    for (const auto& line : c.lines) EXPECT_TRUE(contains(console, line)) << line << "\n"
                                                                          << console;
    // Where a log file exists it must hold the same lines as the console. Where none exists the
    // path must be a folder, so a missing log is accepted in that case alone.
    if (fs::is_regular_file(run.log)) {
      const std::string text = unscrambledLog(run.log);
      for (const auto& line : c.lines) EXPECT_TRUE(contains(text, line)) << line << "\n"
                                                                         << text;
    } else {
      EXPECT_TRUE(fs::is_directory(run.log)) << "a log path naming a folder is left alone";
    }
    // Stops on a table row of the wrong length before the loop indexes both lists.
    ASSERT_EQ(before.data_paths.size(), c.decoded.size());
    for (std::size_t i = 0; i < c.decoded.size(); ++i) EXPECT_EQ(before.decoded(i), c.decoded[i]) << "data set " << i;
  }
}

// An object serves runs one after the other; the second finds its log set
// up afresh (the first closed it) and the global shift the first left, and
// the process keeps a default logger.
TEST(MergeRun, ConsecutiveRunsEachWriteTheirOwnLog) {
  PathRun first({"work_mode: onboard", "work_mode: hand"});
  PathRun second({"work_mode: hand", "work_mode: hand"});
  mapmerge_opt merge;
  EXPECT_EQ(first.run(merge, 1, nullptr), -2);
  // Set by hand because neither run here loads a cloud that could supply a shift.
  merge.has_first_global_shift = true;  // as a loader that found a shift leaves it
  merge.global_shift[0] = -500000.0;
  // Equal work modes pass the vehicle check, and method 0 skips the breakpoint check. The run
  // therefore reaches the loader and returns -1 for the cloud file that is not there.
  EXPECT_EQ(second.run(merge, 0, nullptr), -1);
  EXPECT_TRUE(merge.get_has_first_global_shift()) << "a run keeps the shift of the run before";
  EXPECT_EQ(merge.get_global_shift(), Eigen::Vector3d(-500000.0, 0.0, 0.0));
  // spdlog::info goes through the default logger without a null check, so the pointer is tested
  // before the call below.
  ASSERT_NE(spdlog::default_logger_raw(), nullptr);
  EXPECT_NO_THROW(spdlog::info("after the runs"));
  const std::string text = unscrambledLog(second.log);
  EXPECT_TRUE(contains(text, "laszip reader. failed to open each_data[0].cloud_path_name"));
  EXPECT_FALSE(contains(text, "work_mode: onboard")) << "the file was truncated";
  // The first run ended ahead of the loader stage, so a loader line in its log could only have
  // come from the second run.
  EXPECT_FALSE(contains(unscrambledLog(first.log), "process_get_each_data")) << "closed after the first run";
}

}  // namespace
