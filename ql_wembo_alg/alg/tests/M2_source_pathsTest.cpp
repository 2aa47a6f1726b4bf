// Recording-path splitting, task-file resolution and the YAML loader of the
// M2 source reader.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "InputTestSupport.h"
#include "source/recording_paths.h"
#include "wembo_refine/M2_data_wrapper.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

TEST(SplitRecordingPath, NameAndFolderForEitherSeparator) {
  // The function returns the name first and the folder second. The folder keeps its closing slash,
  // and its backslashes come out as forward slashes.
  struct Case {
    std::string path, name, folder;
  };
  const Case cases[] = {
      {"C:\\data\\jobs\\site.qlslam", "site", "C:/data/jobs/"},
      {"C:/data/jobs/site.qlslam", "site", "C:/data/jobs/"},
      {"C:/data\\jobs/site.qlslam", "site", "C:/data/jobs/"},
      {"site.qlslam", "site", ""},                // no separator: whole string is the name
      {"/d/a.qlslam.qlslam", "a.qlslam", "/d/"},  // only the first occurrence goes
      {"/d/.qlslam", "", "/d/"},                  // seven characters: removed
      {"/d/qlslam", "qlslam", "/d/"},             // no ".qlslam" in it
      {"/d/site", "site", "/d/"},
      {"/d/", "", "/d/"},
      {"/数据/站点.qlslam", "站点", "/数据/"},
  };
  for (const auto& c : cases) {
    // For "/d/a.qlslam.qlslam" the part after the last separator is "a.qlslam.qlslam"; removing
    // one ".qlslam" leaves "a.qlslam", and the folder is "/d/".
    const auto got = split_recording_path(c.path);
    EXPECT_EQ(got.first, c.name) << c.path;
    EXPECT_EQ(got.second, c.folder) << c.path;
  }
}

TEST(ResolveSourcePaths, TaskKeysGiveTempRecordingAndFilePaths) {
  ScratchDir dir;
  struct Case {
    std::string recording, correction_line, correction;
  };
  // The backslashes are escaped twice, once for C++ and once for the double-quoted YAML string.
  // The file holds D:\\rec\\site.qlslam, which YAML reads as D:\rec\site.qlslam, and the split
  // then turns that into the folder D:/rec/.
  const Case cases[] = {
      {"D:\\\\rec\\\\site.qlslam", "correctionfilepath: /cal/c.csv\n", "/cal/c.csv"},
      {"D:/rec/site.qlslam", "", ""},
  };
  for (const auto& c : cases) {
    // correction_line is a whole line with its line end, so an empty string leaves the key out
    // altogether. A missing correction key gives an empty path.
    const std::string task = dir.write("task.yaml", "project_tempPath: \"/tmp/job/\"\nQLXOrvikK7QlSlamPath: \"" +
                                                        c.recording + "\"\n" + c.correction_line);
    M2_data_wrapper w;
    const auto paths = w.resolve_source_paths(task);
    EXPECT_EQ(paths.project_temp_path, "/tmp/job/");
    EXPECT_EQ(paths.recording_name, "site");
    EXPECT_EQ(paths.recording_folder, "D:/rec/");
    EXPECT_EQ(paths.correction_path, c.correction);
    // The call also has a side effect: besides the returned paths it sets the wrapper's own temp
    // path and the IMU and motor file paths. The file names are joined straight onto the temp
    // path, which therefore needs its closing slash.
    EXPECT_EQ(w.project_temp_path, "/tmp/job/");
    EXPECT_EQ(w.imu_file_path, "/tmp/job/post_data.imudata.txt");
    EXPECT_EQ(w.motor_file_path, "/tmp/job/loop_markinfo.txt");
  }
}

TEST(ResolveSourcePaths, MissingKeysGiveEmptyPathsAndSayWhich) {
  ScratchDir dir;
  LogCapture log;
  M2_data_wrapper w;
  // The file is a valid map with neither key, so both messages are due: the first missing key must
  // not end the lookup before the second.
  const auto paths = w.resolve_source_paths(dir.write("task.yaml", "other: 1\n"));
  EXPECT_TRUE(paths.project_temp_path.empty());
  EXPECT_TRUE(paths.recording_name.empty());
  EXPECT_EQ(log.count("task file lacks project_tempPath"), 1);
  EXPECT_EQ(log.count("task file lacks QLXOrvikK7QlSlamPath"), 1);
}

TEST(LoadYamlFile, MissingFileIsCreatedEmptyAndBrokenFileKeepsItsBytes) {
  ScratchDir dir;
  {
    // Each capture lives in its own block, so one case's messages do not count towards the next.
    LogCapture log;
    const std::string missing = dir.file("new.yaml");
    const YAML::Node node = load_yaml_file(missing);
    // The result is not a map, so callers can test IsMap() before they look up keys.
    EXPECT_FALSE(node.IsMap());
    ASSERT_TRUE(fs::exists(missing));
    EXPECT_EQ(fs::file_size(missing), 0u);
    EXPECT_EQ(log.count("yamlPath: " + missing), 1);
  }
  {
    LogCapture log;
    // Neither the list nor the map is closed, which makes the parser fail on a file that opens
    // normally.
    const std::string broken_text = "a: [1, 2\nb: {";
    const std::string broken = dir.write("broken.yaml", broken_text);
    const YAML::Node node = load_yaml_file(broken);
    EXPECT_FALSE(node.IsMap());
    EXPECT_EQ(log.count("yaml is error."), 1);
    EXPECT_EQ(fs::file_size(broken), broken_text.size());
  }
  {
    const YAML::Node node = load_yaml_file(dir.write("good.yaml", "k: v\n"));
    EXPECT_EQ(node["k"].as<std::string>(), "v");
  }
}

TEST(LoadYamlFile, ExistingFileThatDoesNotOpenIsNeverTruncated) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file; permissions cannot make it fail";
  ScratchDir dir;
  LogCapture log;
  const std::string locked = dir.write("locked.yaml", "project_tempPath: /x/\n");
  // The file exists but cannot be opened, which must not be mistaken for the missing file that the
  // loader creates empty.
  fs::permissions(locked, fs::perms::none);
  const YAML::Node node = load_yaml_file(locked);
  // Access is restored before the checks, so the file is readable again whatever their outcome.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(node.IsMap());
  EXPECT_EQ(log.count("failed to open yaml."), 1);
  EXPECT_EQ(fs::file_size(locked), std::string("project_tempPath: /x/\n").size());
}

TEST(LoadYamlFile, DanglingLinkIsNotFollowedToCreateItsTarget) {
  ScratchDir dir;
  LogCapture log;
  // fs::exists follows links and reports false for a dangling one, so an existence check on the
  // link alone would treat it as a missing file, and creating that file would write through to the
  // target.
  const fs::path target = dir.path() / "nowhere" / "target.yaml";
  const fs::path link = dir.path() / "link.yaml";
  fs::create_symlink(target, link);
  // The target's folder has to exist. Without it the target could not be created anyway, and the
  // check below would pass for the wrong reason.
  fs::create_directories(target.parent_path());
  const YAML::Node node = load_yaml_file(link.string());
  EXPECT_FALSE(node.IsMap());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(log.count("failed to open yaml."), 1);
}
