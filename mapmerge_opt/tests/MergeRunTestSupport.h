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

#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

// The stages are private members of the pipeline object.
struct mapmerge_opt_stage_access {
  static int check_vehicle(mapmerge_opt& m) { return m.process_check_vehicle(); }
  static int check_breakpoint(mapmerge_opt& m) { return m.process_check_breakpoint(); }
  static int reindex(mapmerge_opt& m) { return m.process_reindex_by_global_shift(); }
  static int get_each_data(mapmerge_opt& m) { return m.process_get_each_data(); }
  static int breakpoint_align(mapmerge_opt& m) { return m.process_breakpoint_align(); }
  template <class... Vectors>
  static void write_back(const mapmerge_opt& m, Vectors&... vectors) {
    m.write_back(vectors...);
  }
};

namespace merge_test {

using Stages = mapmerge_opt_stage_access;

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

}  // namespace merge_test
