// The job's set-up from its task file: which keys it needs and how it reads
// them, the hand-off of the parameter profile, the derived output paths and
// the run log folder with its limit of ten entries.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "SlamJobTestSupport.h"
#include "wembo_refine/DynObjFilter.h"
#include "run/MappingProcess.h"
#include "run/slam_log_folder.h"

namespace fs = std::filesystem;
using slam_job_test::DataHome;
using slam_job_test::read_file;
using slam_job_test::TaskText;
using slam_job_test::write_profile;
using slam_job_test::write_text;

namespace {

// Gives each test its own data home and runs the set-up on a task file written there. Tests that
// need the profile's path afterwards write the task themselves.
class ProfileSetup : public ::testing::Test {
 protected:
  // Writes the task (with edit applied) and runs the set-up on a fresh run.
  template <class Edit>
  bool set_up(MappingProcess& run, Edit edit) {
    // A new profile is written on each call because a successful set-up uses it up; a second run
    // on the old one would be refused.
    TaskText task(home_, write_profile(home_));
    // The edit comes after the defaults, so a test names just the keys it wants to differ.
    edit(task);
    return run.profile_setup(home_.dir().write("task.yaml", task.render()));
  }
  bool set_up(MappingProcess& run) {
    return set_up(run, [](TaskText&) {});
  }
  // Set-up makes the log root only once the task has passed its checks, so a missing root shows
  // that a task was refused early.
  bool log_root_exists() const { return fs::exists(fs::u8path(home_.log_root())); }
  // The iterator throws when the log root does not exist, so call this only after the root was
  // made.
  std::set<std::string> log_entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(home_.log_root()))) names.insert(e.path().filename().u8string());
    return names;
  }

  DataHome home_;
};

}  // namespace

TEST_F(ProfileSetup, TakesTheProjectAndDerivesItsPaths) {
  // The test keeps the profile's path, which set_up would hide, to see later that the file is
  // gone.
  const std::string profile = write_profile(home_);
  TaskText task(home_, profile);
  // Paths are joined as plain text: "D:/out/" + "site1" + ".las". The final slash therefore has to
  // come from the task.
  task.set("project_savePath", "D:/out/");
  task.set("project_tempPath", "/tmp/job/");
  task.set("QLXOrvikK7QlSlamPath", "/rec/site1.qlslam");
  MappingProcess run;
  ASSERT_TRUE(run.profile_setup(home_.dir().write("task.yaml", task.render())));

  EXPECT_FALSE(fs::exists(fs::u8path(profile))) << "the job's profile is used up";
  EXPECT_EQ(run.product_type.load(), 1);
  EXPECT_EQ(run.project_name, "site1");
  EXPECT_EQ(run.recording_path, "/rec/site1.qlslam");
  EXPECT_EQ(run.las_path, "D:/out/site1.las");
  EXPECT_EQ(run.trajectory_las_path, "/tmp/job/site1.trajectory.las");
  EXPECT_EQ(run.trajectory_txt_path, "/tmp/job/site1.trajectory.txt");
  EXPECT_EQ(run.calib_params_path, "/tmp/job/calib_params.yaml");
  // The folder name ends with a slash, so file names can be appended to it directly, as the checks
  // below do.
  EXPECT_EQ(run.log_dir, home_.log_root() + "site1/");
  EXPECT_TRUE(fs::is_directory(fs::u8path(run.log_dir)));
  // Set-up leaves both result streams open on the run, and opening them already creates the files.
  EXPECT_TRUE(run.lidar_frame_info_stream.is_open());
  EXPECT_TRUE(run.match_result_stream.is_open());
  EXPECT_TRUE(fs::exists(fs::u8path(run.log_dir + "lidar_frame_info.txt")));
  EXPECT_TRUE(fs::exists(fs::u8path(run.log_dir + "match_result.txt")));
  // The profile's Preprocess and front-end switches become the run's.
  EXPECT_EQ(run.preprocess, run.params.preprocess);
  EXPECT_EQ(run.prop_at_freq_of_imu, run.params.prop_at_freq_of_imu);
  EXPECT_TRUE(run.prop_at_freq_of_imu);  // the profile's value, not the run's default
  EXPECT_EQ(run.imu_en, run.params.imu_en);
  EXPECT_TRUE(run.imu_en);

  // A save path without its final separator is a plain prefix.
  MappingProcess second;
  ASSERT_TRUE(set_up(second, [](TaskText& t) { t.set("project_savePath", "D:/out"); }));
  EXPECT_EQ(second.las_path, "D:/outsite1.las");
}

TEST_F(ProfileSetup, ProductTypeDefaultsToM2) {
  struct Case {
    const char* raw;  // nullptr: key missing
    int expected;
  };
  // Text, a fraction and a list all fall back to 1, even "[0]", whose only element would be a
  // valid number. A plain 0 is kept, so zero does not count as missing.
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"abc", 1}, {"1.5", 1}, {"[0]", 1}, {"0", 0}, {"3", 3}, {"2", 2}, {"1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw ? c.raw : "<missing>");
    MappingProcess run;
    // No case expects 7, so a fallback that merely left the old value in place would be noticed.
    run.product_type = 7;
    ASSERT_TRUE(set_up(run, [&c](TaskText& t) {
      if (c.raw)
        t.set("product_type", c.raw);
      else
        t.remove("product_type");
    }));
    EXPECT_EQ(run.product_type.load(), c.expected);
  }
}

TEST_F(ProfileSetup, EmptyTextKeyReadsNull) {
  MappingProcess run;
  // A key with nothing after it and "~" are both YAML null and read as the text "null", which then
  // goes through the path joining: "null" + "null" + ".las". A quoted empty name is different: it
  // is a real empty text and is refused in the next test.
  ASSERT_TRUE(set_up(run, [](TaskText& t) {
    t.set("project_name", "");
    t.set("project_savePath", "~");
  }));
  EXPECT_EQ(run.project_name, "null");
  EXPECT_EQ(run.project_save_path, "null");
  EXPECT_EQ(run.las_path, "nullnull.las");
  EXPECT_TRUE(fs::is_directory(fs::u8path(home_.log_root() + "null")));
}

TEST_F(ProfileSetup, RefusedTasksCreateNoLogFolder) {
  struct Case {
    const char* what;
    const char* key;
    const char* raw;  // nullptr: key removed
  };
  // The raw values are YAML source, so the backslash is escaped twice: the C++ literal yields
  // "a\\b" in the file, which YAML reads as a\b.
  const Case cases[] = {
      {"profile path missing", "QLXOrvikK7ProfilePath", nullptr},
      {"profile path a list", "QLXOrvikK7ProfilePath", "[a, b]"},
      {"profile missing", "QLXOrvikK7ProfilePath", "/nonexistent/profile.yaml"},
      {"name missing", "project_name", nullptr},
      {"name a list", "project_name", "[site1, site2]"},
      {"save path a mapping", "project_savePath", "{a: 1}"},
      {"temp path missing", "project_tempPath", nullptr},
      {"recording a list", "QLXOrvikK7QlSlamPath", "[]"},
      // Names that would leave the log folder or replace it.
      {"name with a slash", "project_name", "a/b"},
      {"name with a backslash", "project_name", "\"a\\\\b\""},
      {"name with a parent step", "project_name", "../x"},
      {"name dot", "project_name", "."},
      {"name dot dot", "project_name", "\"..\""},
      {"empty name", "project_name", "\"\""},
  };
  // The cases share one data home, so a log root made by one wrongly accepted task would also fail
  // the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingProcess run;
    EXPECT_FALSE(set_up(run, [&c](TaskText& t) {
      if (c.raw)
        t.set(c.key, c.raw);
      else
        t.remove(c.key);
    }));
    EXPECT_FALSE(log_root_exists());
    EXPECT_FALSE(run.lidar_frame_info_stream.is_open());
  }

  // Dots inside a name are fine.
  MappingProcess run;
  // The name contains two dots but is not itself a parent step, so refusing each name with ".."
  // somewhere in it would be too strict.
  ASSERT_TRUE(set_up(run, [](TaskText& t) { t.set("project_name", "site..1"); }));
  EXPECT_EQ(run.log_dir, home_.log_root() + "site..1/");
}

TEST_F(ProfileSetup, UnreadableTaskFilesAreRefused) {
  const auto& dir = home_.dir();
  // The unclosed list fails in the parser, whereas the scalar file below parses well but is no map
  // of keys.
  const std::string not_yaml = dir.write("broken.yaml", "project_name: [site1\n");
  const std::string scalar = dir.write("scalar.yaml", "just text\n");
  // The bytes ff and fe never occur in UTF-8, so this path cannot be converted. No such file is
  // written; the set-up has to return false here and not let an exception out.
  const std::string not_utf8 = dir.file("task") + "\xff\xfe.yaml";
  for (const std::string& path : {dir.file("missing.yaml"), not_yaml, scalar, not_utf8}) {
    SCOPED_TRACE(path);
    MappingProcess run;
    EXPECT_FALSE(run.profile_setup(path));
    EXPECT_FALSE(log_root_exists());
  }
}

TEST_F(ProfileSetup, ExistingLogFolderIsReusedAndItsResultTextsTruncated) {
  const std::string folder = home_.log_root() + "site1/";
  fs::create_directories(fs::u8path(folder));
  write_text(folder + "lidar_frame_info.txt", "old frame info");
  write_text(folder + "match_result.txt", "old matches");
  // This file stands for content the set-up does not own: reusing the folder must not empty it.
  write_text(folder + "notes.txt", "kept");

  MappingProcess run;
  ASSERT_TRUE(set_up(run));
  EXPECT_EQ(run.log_dir, folder);
  // The run still holds the file open. It reads empty because opening it for writing cut it to
  // zero length, before any new result was written.
  EXPECT_EQ(read_file(folder + "lidar_frame_info.txt"), "");
  EXPECT_EQ(read_file(folder + "match_result.txt"), "");
  EXPECT_EQ(read_file(folder + "notes.txt"), "kept");
  EXPECT_EQ(log_entries(), (std::set<std::string>{"site1"}));
}

TEST_F(ProfileSetup, LogRootKeepsAtMostTenEntries) {
  const fs::path root = fs::u8path(home_.log_root());
  fs::create_directories(root);
  // One time base for all entries keeps their ages exactly apart, however long the creation takes.
  const auto now = fs::file_time_type::clock::now();
  // Nine entries, files and folders; "run5" is the oldest, though neither
  // first nor last by name.
  for (int i = 1; i <= 9; ++i) {
    const fs::path p = root / ("run" + std::to_string(i));
    // Odd numbers become folders with content. The oldest entry, run5, is one of them, so removing
    // it has to be recursive.
    if (i % 2) {
      fs::create_directories(p / "inner");
      std::ofstream(p / "inner" / "log.txt") << "x";
    } else {
      std::ofstream(p) << "file entry";
    }
    // The time is set last because creating entries inside a folder renews the folder's own time.
    // Ages are 1 to 9 hours, except for run5 with 100.
    fs::last_write_time(p, now - std::chrono::hours(i == 5 ? 100 : i));
  }
  EXPECT_EQ(prune_slam_logs(), home_.log_root());
  EXPECT_EQ(log_entries().size(), 9u) << "nine entries: nothing removed";

  fs::create_directories(root / "run10");
  // At 50 hours run10 is the second oldest, though created last. Its survival shows that just one
  // entry goes, and that the choice follows the modification time.
  fs::last_write_time(root / "run10", now - std::chrono::hours(50));
  ASSERT_EQ(log_entries().size(), 10u);
  // The next job removes the oldest entry and adds its own: ten again.
  MappingProcess run;
  // Pruning has to come before the new folder is made: ten entries become nine, and the new one
  // brings them back to ten.
  ASSERT_TRUE(set_up(run, [](TaskText& t) { t.set("project_name", "new_site"); }));
  const auto names = log_entries();
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(names.count("run5"), 0u);
  EXPECT_EQ(names.count("run10"), 1u);
  EXPECT_EQ(names.count("new_site"), 1u);
}

// The dyn_obj section reaches the run's filter only when dyn_enble is set.
TEST_F(ProfileSetup, DynamicFilterReadsItsSectionOnlyWhenEnabled) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // The section holds the same values in both passes, so a disabled filter that still shows 0.5
    // proves that the section was not read.
    auto profile = input_test::complete_profile();
    profile.set("dyn_obj", "dyn_enble", enabled ? "true" : "false");
    profile.set("dyn_obj", "points_num_perframe", "8");
    profile.set("dyn_obj", "rm_range", "0.75");
    // Written again in each pass, since the set-up uses the profile up. The edit below points the
    // task here instead of at the profile that set_up wrote.
    const std::string path = home_.dir().write("dyn_profile.yaml", profile.render());
    MappingProcess run;
    ASSERT_TRUE(set_up(run, [&path](TaskText& t) { t.set("QLXOrvikK7ProfilePath", TaskText::quoted(path)); }));
    EXPECT_EQ(run.dyn_obj_filter->point_queue.prepared(), enabled);
    EXPECT_FLOAT_EQ(run.dyn_obj_filter->rm_range, enabled ? 0.75f : 0.5f);
    EXPECT_EQ(run.dyn_obj_filter->point_buffers.size(), enabled ? 12u : 0u);
  }
}
