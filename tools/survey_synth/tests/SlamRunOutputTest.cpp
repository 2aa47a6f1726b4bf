// A generated survey through the whole SLAM job, as the host runs it, and the
// files map saving leaves: the trajectory text, the map LAS, the trajectory
// LAS, the loop-pair file and the result container.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SlamRunSupport.h"
#include "common/Utf8Path.h"
#include "TestFolder.h"
#include "qldata_codec/QLDATA_SUB_FILE_TYPE.h"
#include "qldata_codec/Qldata_pack.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::RunEnvironment;
using survey_test::TestFolder;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_numbers(const std::string& line) {
  std::istringstream in(line);
  std::size_t n = 0;
  for (double v; in >> v;) ++n;
  return in.eof() ? n : 0;
}

// Point count of a LAS 1.2 file (the legacy count of its header).
std::uint32_t las_point_count(const fs::path& path) {
  const std::string bytes = survey_test::readBytes(path);
  std::uint32_t count = 0;
  if (bytes.size() >= 111 && bytes.compare(0, 4, "LASF") == 0) std::memcpy(&count, bytes.data() + 107, 4);
  return count;
}

TEST(SlamRunOutput, RoomsSurveyLeavesEveryResultFile) {
  TestFolder dir;
  RunEnvironment env(dir);
  const SurveyOptions o = survey_test::hand_held_rooms_survey(dir, "rooms", 12.0);
  SurveyResult r;
  std::string error;
  ASSERT_TRUE(generateSurvey(o, &r, &error)) << error;
  const fs::path task = survey_test::write_run_task(dir.path(), r.profile_path, r.task_path,
                                                    {{"loop_closure", "loop_closure_enable_flag", "false"}});
  ASSERT_FALSE(task.empty());

  EXPECT_EQ(startNewSlamMapping(task.u8string()), 0);

  const fs::path temp = dir.path() / "survey" / "work" / "temp";
  const fs::path save = dir.path() / "survey" / "work" / "result";
  // The trajectory: the base time, then time, position and quaternion per frame.
  const auto trajectory = lines_of(temp / "rooms.trajectory.txt");
  ASSERT_GT(trajectory.size(), 50u);
  EXPECT_EQ(count_numbers(trajectory[0]), 1u) << trajectory[0];
  for (std::size_t i = 1; i < trajectory.size(); ++i) ASSERT_EQ(count_numbers(trajectory[i]), 8u) << trajectory[i];
  const std::size_t frames = trajectory.size() - 1;

  EXPECT_GT(las_point_count(save / "rooms.las"), 10000u);
  EXPECT_EQ(las_point_count(temp / "rooms.trajectory.las"), frames);
  EXPECT_TRUE(fs::exists(temp / "rooms.loop_closure_pair.txt"));
  EXPECT_FALSE(fs::exists(temp / "pose.json")) << "the frame export is off";

  // The container, walked record by record by an independent reader: the
  // lengths chain to the end, the types ascend, the basetime record comes
  // first and holds one pose per frame.
  const fs::path container = save / "rooms.qldata";
  ASSERT_TRUE(fs::exists(container));
  const ql_test::CommandResult walk = ql_test::runPythonCode(
      "import struct, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "at, types = 0, []\n"
      "while at < len(d):\n"
      "    length, kind = struct.unpack_from('<QQ', d, at)\n"
      "    if length < 24 or at + length > len(d): sys.exit('bad length at %d' % at)\n"
      "    if kind == 1:\n"
      "        n = struct.unpack_from('<Q', d, at + 24)[0]\n"
      "        if length != 56 * n + 32: sys.exit('bad basetime record')\n"
      "        print('poses', n)\n"
      "    types.append(kind)\n"
      "    at += length\n"
      "if types[0] != 1 or types != sorted(set(types)): sys.exit('bad order %s' % types)\n"
      "print('types', ' '.join(map(str, types)))\n",
      {container.u8string()});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  EXPECT_NE(walk.out.find("poses " + std::to_string(frames) + "\n"), std::string::npos) << walk.out;
  EXPECT_NE(walk.out.find(" 6"), std::string::npos) << "the status part: " << walk.out;

  fs::create_directories(dir.path() / "unpack");
  Qldata_pack pack(ql::common::utf8ToWide(container.u8string()), ql::common::utf8ToWide((dir.path() / "unpack").u8string()));
  EXPECT_TRUE(pack.isDataValid());
  EXPECT_NE(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME), nullptr);

  // Accuracy against the truth in the frame of the run's poses.
  std::ostringstream figures, problems;
  ASSERT_EQ(runMetricsCommand({"--truth", r.truth_lidar_trajectory_path, "--result",
                               (temp / "rooms.trajectory.txt").u8string(), "--cloud", (save / "rooms.las").u8string(),
                               "--preset", "rooms"},
                              figures, problems),
            0)
      << problems.str();
  std::printf("%s", figures.str().c_str());
  std::map<std::string, double> m;
  std::istringstream in(figures.str());
  for (std::string key; in >> key;) in >> m[key.substr(0, key.size() - 1)];
  EXPECT_EQ(m.at("poses_matched"), frames);
  EXPECT_LT(m.at("ate_rmse_m"), 0.05);
  EXPECT_LT(m.at("cloud_p50_m"), 0.03);
}

}  // namespace
