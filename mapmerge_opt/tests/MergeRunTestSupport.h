#pragma once
// Fixtures of the merge pipeline tests: containers holding a slam status
// document (in memory or as container files), the plain text of a scrambled
// run log, and access to the pipeline's stages.
#include "mapmerge_opt/mapmerge_opt.h"

#include "MergeCloudTestSupport.h"

#include "common/Utf8Path.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The stages are private members of the pipeline object.
struct mapmerge_opt_stage_access {
  static int check_vehicle(mapmerge_opt& m) { return m.process_check_vehicle(); }
  static int check_breakpoint(mapmerge_opt& m) { return m.process_check_breakpoint(); }
  static int reindex(mapmerge_opt& m) { return m.process_reindex_by_global_shift(); }
  static int get_each_data(mapmerge_opt& m) { return m.process_get_each_data(); }
  static int output(mapmerge_opt& m, OpGlobalMap* map) { return m.process_output(map); }
  using Poses = std::vector<Eigen::Isometry3d>;
  static bool base_time_table(mapmerge_opt& m, Qldata_pack* p, std::uint64_t b, std::vector<double> t, Poses q) {
    return m.save_lidar_base_time(p, b, t, q);
  }
  static bool traj_info_table(mapmerge_opt& m, Qldata_pack* p, std::uint64_t b, std::vector<double> t, Poses q) {
    return m.save_lidar_traj_qua(p, b, t, q);
  }
  static bool traj_las_table(mapmerge_opt& m, Qldata_pack* p, std::vector<double> t, Poses q) {
    return m.save_cloud_trajectory_las(p, t, q);
  }
  static bool marks_table(mapmerge_opt& m, Qldata_pack* p, std::uint64_t b, std::vector<double> t, Poses q) {
    return m.save_marks_points(p, b, t, q);
  }
  static void set_shift_from_replay(mapmerge_opt& m, bool on) { m.shift_from_replay = on; }
  static int global_map(mapmerge_opt& m, OpGlobalMap& map) { return m.process_global_map(&map); }
  static int split(mapmerge_opt& m, std::shared_ptr<MergeCloud>& cloud, const std::vector<double>& times,
                   const std::vector<Eigen::Matrix4d>& poses, std::deque<std::shared_ptr<MergeCloud>>& out) {
    return m.split_cloud_for_each_pose(cloud, times, poses, out);
  }
  static int optimization(mapmerge_opt& m, OpGlobalMap& map, OpPoseOptimization& optimizer,
                          mapmerge::OpLoopClosure& closer, const mapmerge::LcConfig& config) {
    return m.process_optimization(&map, &optimizer, &closer, config);
  }
  static int icp_align(mapmerge_opt& m) { return m.process_icp_align(); }
  static void overlapped(const mapmerge_opt& m, const MergeCloud& reference, const MergeCloud& query,
                         MergeCloud& output) {
    m.getOverlappedCloud(reference, query, output);
  }
  template <class... Args>
  static bool icp(mapmerge_opt& m, Args&&... args) {
    return m.ICP(std::forward<Args>(args)...);
  }
  static int breakpoint_align(mapmerge_opt& m) { return m.process_breakpoint_align(); }
  template <class... Vectors>
  static void write_back(const mapmerge_opt& m, Vectors&... vectors) {
    m.write_back(vectors...);
  }
};

namespace merge_test {

using Stages = mapmerge_opt_stage_access;

// The base time (s) of the containers the tests build.
constexpr std::uint64_t kBaseTime = 1700000000;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A container holding only a slam status document parsed from yaml_text.
inline std::unique_ptr<Qldata_pack> statusPack(const std::string& yaml_text) {
  auto pack = std::make_unique<Qldata_pack>();
  Slam_status_yaml_qldata_pack status;
  status.node = YAML::Load(yaml_text);
  pack->readd_sub_data_by_copy(&status);
  return pack;
}

// Writes a container file holding a base time and the slam status document.
inline void writeStatusContainer(const std::filesystem::path& file, const std::string& yaml_text) {
  auto pack = statusPack(yaml_text);
  Basetime_qldata_pack basetime;
  basetime.base_time = 1700000000;
  pack->readd_sub_data_by_copy(&basetime);
  ScratchDir work("container_work");
  ASSERT_TRUE(pack->encode_to_qldata(file.wstring(), work.path.wstring())) << file;
}

// The plain text of a scrambled run log (scrambling is its own inverse).
inline std::string unscrambledLog(const std::filesystem::path& log) {
  ScratchDir scratch("log_copy");
  const auto plain = scratch.file("plain.txt");
  Qldata_codec codec;
  EXPECT_TRUE(codec.encrypt_decrypt_file(plain.wstring(), log.wstring()));
  return test_support::readBytes(plain.string());
}

// The status document of a data set with the given breakpoint identifiers;
// a negative match time leaves the key out.
inline std::string breakpointStatus(const std::string& cur_id, const std::string& ref_id, double match_time) {
  std::string text = "work_mode: hand\nbreakpoint:\n  cur_id: \"" + cur_id + "\"\n  ref_id: \"" + ref_id + "\"\n";
  if (match_time >= 0.0) text += "  match_succeed_time: " + std::to_string(match_time) + "\n";
  return text;
}

// Runs a stage (Run: a `merge` member and run()) built by make once without
// cancel to count its cancel queries, then once per query k cancelling from
// k on: each gives 100 and one "cancel" line; check(run, k, queries) adds
// what a test expects beyond that. Returns the query count.
template <class Run, class Make, class Check>
unsigned expectCancelAtEveryQuery(const Make& make, const Check& check) {
  unsigned queries = 0;
  {
    Run run;
    make(run);
    vkhost_testkit::RecordingProgress count;
    run.merge.progress_callback = &count;
    EXPECT_EQ(run.run(), 1);
    queries = count.queries();
  }
  for (unsigned k = 1; k <= queries; ++k) {
    SCOPED_TRACE(k);
    Run run;
    make(run);
    vkhost_testkit::RecordingProgress cancel(k);
    run.merge.progress_callback = &cancel;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.run(), 100);
    EXPECT_EQ(log.countLine("cancel"), 1);
    check(run, k, queries);
  }
  return queries;
}

}  // namespace merge_test
