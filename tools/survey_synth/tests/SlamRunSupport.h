#pragma once
// Running the SLAM job on a generated survey inside a test: the run's log
// folders and status section go to the test's own folder, and the run gets a
// copy of the survey's profile and task with chosen keys changed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestFolder.h"
#include "survey_synth/SurveyGenerator.h"
#include "common/ProductSettings.h"
#include "platform_win/SharedMemory.h"

namespace survey_test {

class RunEnvironment {
 public:
  explicit RunEnvironment(const TestFolder& dir) : section_("qlx_run_test_" + std::to_string(::getpid())) {
    ::setenv("XDG_DATA_HOME", dir.str("home").c_str(), 1);
    ::unsetenv("QLX_PRODUCT_FOLDER");
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::setenv("QLX_SLAM_STATUS_SECTION_NAME", section_.c_str(), 1);
    ql::common::reloadProductSettingsFile();
  }
  ~RunEnvironment() {
    ql::platform::win::unlinkSharedMemory(section_);
    ::unsetenv("QLX_SLAM_STATUS_SECTION_NAME");
  }

 private:
  std::string section_;
};

// The profile with one key set in a section of the generator's layout
// (sections at the margin, keys indented by two blanks).
inline std::string with_key(std::string yaml, const std::string& section, const std::string& key,
                            const std::string& value) {
  const std::string head = section + ":\n";
  const auto at = yaml.find(head);
  if (at == std::string::npos) return yaml + head + "  " + key + ": " + value + "\n";
  return yaml.insert(at + head.size(), "  " + key + ": " + value + "\n");
}

// A hand-held K7 walk of the rooms scene starting after a 3 s rest, without
// RTK and without a truth cloud, generated into dir/survey.
inline ql::survey::SurveyOptions hand_held_rooms_survey(const TestFolder& dir, const std::string& name,
                                                        double duration_s, bool moving_objects = false) {
  ql::survey::SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.name = name;
  o.device = ql::survey::DeviceModel::K7;
  o.lidar = ql::survey::LidarType::Mid360;
  o.preset = "rooms";
  o.mode = ql::survey::WorkMode::HandHeld;
  o.duration_s = duration_s;
  o.static_start_s = 3.0;
  o.static_end_s = 1.0;
  o.moving_objects = moving_objects;
  o.rtk = false;
  o.truth_spacing_m = 0.0;
  return o;
}

struct ProfileKey {
  std::string section;
  std::string key;
  std::string value;
};

// Writes run_profile.yaml (the survey's profile with the keys set; the run
// deletes the profile it loads) and run_task.yaml naming it into dir, and
// returns the task's path (dir must exist); empty when the task names no
// profile.
inline std::filesystem::path write_run_task(const std::filesystem::path& dir, const std::string& profile_path,
                                            const std::string& task_path, const std::vector<ProfileKey>& keys) {
  std::string profile = readBytes(std::filesystem::u8path(profile_path));
  for (const ProfileKey& k : keys) profile = with_key(profile, k.section, k.key, k.value);
  const std::filesystem::path run_profile = dir / "run_profile.yaml";
  writeBytes(run_profile, profile);
  std::string task = readBytes(std::filesystem::u8path(task_path));
  const auto line = task.find("QLXOrvikK7ProfilePath:");
  if (line == std::string::npos) return {};
  task.replace(line, task.find('\n', line) - line, "QLXOrvikK7ProfilePath: \"" + run_profile.u8string() + "\"");
  const std::filesystem::path run_task = dir / "run_task.yaml";
  writeBytes(run_task, task);
  return run_task;
}

}  // namespace survey_test
