/*
 * Exercises loading, naming and writing of .qldata containers on real files in a temporary folder.
 * A small container is encoded with the container library, loaded into a Qldata_pack and, in the
 * write tests, sent back to disk through a scratch folder that the caller must have created. Much
 * of the checking concerns the file system: which folders must vanish, which must stay untouched,
 * and which calls return false rather than throw. Some tests change the working folder of the
 * process, which the fixture restores.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QldataFileIo.h"
#include "common/Utf8Path.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

namespace fs = std::filesystem;
using namespace cloudtint;

namespace {

std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }

Cam_ini_file_frame_cell frame(std::int64_t number) {
  Cam_ini_file_frame_cell cell;
  cell.position = Eigen::Vector3d(number, 2.5, -1.25);
  cell.frame_number = number;
  cell.height = 1.5;
  return cell;
}

// A container with basetime, trajectory, status and camera sub-packs, written
// by the container library itself.
void writeContainer(const fs::path& file, const fs::path& work) {
  Qldata_pack pack;
  Basetime_qldata_pack basetime;
  basetime.base_time = 1700000000123;
  basetime.dq_basetime_data.push_back(Basetime_file_cell{0.5, 1, 2, 3, 0.1, 0.2, 0.3});
  pack.readd_sub_data_by_copy(&basetime);
  Trajectory_info_qldata_pack trajectory;
  trajectory.base_time = 1700000000;
  for (int i = 0; i < 3; ++i) {
    Trajectory_info_file_cell row;
    row.timestamp = 0.1 * i;
    row.x = i;
    trajectory.dq_trajectory_info_data.push_back(row);
  }
  pack.readd_sub_data_by_copy(&trajectory);
  Slam_status_yaml_qldata_pack status;
  status.node.reset(YAML::Load("camera_node: {XS: 0.1, YS: 0.2, ZS: 0.3, FAI: 0, OMI: 0, KA: 1.5}\n"));
  pack.readd_sub_data_by_copy(&status);
  Cam_ini_qldata_pack camera;
  camera.dq_cam_ini_frame_data.push_back(frame(1));
  pack.readd_sub_data_by_copy(&camera);
  fs::create_directories(work);
  fs::create_directories(file.parent_path());
  // A fatal assertion here leaves only this helper and its caller carries on, so tests wrap
  // loadContainer in ASSERT_NO_FATAL_FAILURE to stop.
  ASSERT_TRUE(pack.encode_to_qldata(wide(file), wide(work)));
}

// Keeps the working folder of the test and restores it.
class QldataFileIo : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = fs::current_path(); }
  // Runs before dir_ is destroyed, so the process has left the temporary folder by then.
  void TearDown() override { fs::current_path(previous_); }

  // Writes the test container as data.qldata and loads it into `pack`.
  void loadContainer(Qldata_pack& pack) {
    const fs::path container = dir_.path / "data.qldata";
    writeContainer(container, dir_.path / "make");
    ASSERT_TRUE(reloadQldataFile(wide(container), &pack));
  }

  test_support::TempDir dir_{"qldata_io"};
  fs::path previous_;
};

}  // namespace

TEST_F(QldataFileIo, ReloadUsesAFreshFolderBesideTheContainer) {
  // The space and the non-ASCII characters put the wide-string conversions to work, which a plain
  // name would not.
  const fs::path job = dir_.path / "任务 job";
  const fs::path container = job / "data.qldata";
  writeContainer(container, dir_.path / "make");

  Qldata_pack pack;
  ASSERT_TRUE(reloadQldataFile(wide(container), &pack));
  EXPECT_NE(pack.get_sub_data_ptr_by_type(QLDATA_SUB_FILE_TYPE(10)), nullptr);
  // The scratch folder beside the container must be gone after a successful load; a leftover would
  // make the next load fail, as the stale case below shows.
  EXPECT_FALSE(fs::exists(job / "new_folder"));

  // Backslash separators, and a bare name in the working folder.
  Qldata_pack again;
  // Where '/' separates folders, a backslash is an ordinary file-name character, so this load
  // succeeds only if the separators are translated on the way.
  std::string backslashed = ql::common::pathToUtf8(container);
  for (char& c : backslashed)
    if (c == '/')
      c = '\\';
  ASSERT_TRUE(reloadQldataFile(ql::common::utf8ToWide(backslashed), &again));
  EXPECT_NE(again.get_sub_data_ptr_by_type(QLDATA_SUB_FILE_TYPE(10)), nullptr);
  fs::current_path(job);
  Qldata_pack bare;
  ASSERT_TRUE(reloadQldataFile(L"data.qldata", &bare));
  EXPECT_NE(bare.get_sub_data_ptr_by_type(QLDATA_SUB_FILE_TYPE(10)), nullptr);
  EXPECT_FALSE(fs::exists(job / "new_folder"));
  // A bare name has an empty parent path, and putting that in front of "/new_folder" would name a
  // folder in the root.
  EXPECT_FALSE(fs::exists("/new_folder"));

  // A stale folder (another run, or an interrupted one) is left as it is.
  fs::create_directories(job / "new_folder" / "decode_temp");
  test_support::writeBytes((job / "new_folder" / "decode_temp" / "x.txt").string(), "stale");
  Qldata_pack refused;
  EXPECT_FALSE(reloadQldataFile(wide(container), &refused));
  EXPECT_TRUE(refused.sub_packs.empty());
  EXPECT_EQ(test_support::readBytes((job / "new_folder" / "decode_temp" / "x.txt").string()), "stale");

  // A missing parent folder is a file-system error, and leaves nothing.
  EXPECT_THROW(reloadQldataFile(wide(dir_.path / "missing" / "a.qldata"), &refused), fs::filesystem_error);
}

TEST_F(QldataFileIo, OutputContainerIsNamedAfterTheLasStem) {
  fs::current_path(dir_.path);
  // Read back from the system, which may spell the folder differently from dir_.path, for instance
  // when a symbolic link is involved.
  const fs::path cwd = fs::current_path();
  struct Case {
    std::wstring las;
    fs::path expected;
  };
  // Only the last extension is replaced, and relative names become absolute against the working
  // folder. In ".las" the leading dot belongs to the stem, so nothing is stripped and the result
  // is ".las.qldata"; "A." has the stem "A".
  const Case cases[] = {
      {L"out/A.b_color.las", cwd / "out" / "A.b_color.qldata"},
      {L"out\\sub\\B_color.las", cwd / "out" / "sub" / "B_color.qldata"},
      {L"A_color.las", cwd / "A_color.qldata"},
      {L".las", cwd / ".las.qldata"},
      {L"A.", cwd / "A.qldata"},
      {L"/data/x/C.las", "/data/x/C.qldata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ql::common::wideToUtf8(c.las));
    EXPECT_EQ(qldataPathForLas(c.las), c.expected);
  }
}

TEST_F(QldataFileIo, SafeWorkFolders) {
  const fs::path temp = dir_.path / "temp";
  fs::create_directories(temp);
  const char* home = std::getenv("HOME");
  struct Case {
    fs::path folder;
    std::vector<fs::path> guarded;
    bool safe;
  };
  // The empty path and the root are refused even with nothing to guard. temp/sub is not created
  // here, so ".." must be resolved without it: temp/sub/.. becomes temp, which contains
  // temp/sub/deeper/A.las, whereas a plain prefix comparison would find no match.
  std::vector<Case> cases = {
      {temp, {dir_.path / "out" / "A.qldata"}, true},
      {"", {}, false},
      {"/", {}, false},
      {temp / "..", {temp / "x.qldata"}, false},  // contains a protected path
      {temp, {temp}, false},                      // is a protected path
      {temp / "sub" / "..", {temp / "sub" / "deeper" / "A.las"}, false},
  };
  // The trailing "." spells the home folder differently from HOME, so a plain text comparison
  // would miss it. The case is left out where HOME is unset or empty.
  if (home != nullptr && *home != '\0')
    cases.push_back({fs::path(home) / ".", {}, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    EXPECT_EQ(isSafeWorkFolder(c.folder, c.guarded), c.safe);
  }
}

TEST_F(QldataFileIo, WriteEmptiesTheTempFolderInTwoPasses) {
  Qldata_pack pack;
  ASSERT_NO_FATAL_FAILURE(loadContainer(pack));

  const fs::path temp = dir_.path / "temp";
  // The layout separates what is emptied from what stays. file.txt, f.txt, the folder withfile
  // that held it and the folder empty must go. nested stays because it holds inner, and inner
  // stays, although empty, because it is not directly below temp.
  fs::create_directories(temp / "withfile");
  fs::create_directories(temp / "empty");
  fs::create_directories(temp / "nested" / "inner");
  test_support::writeBytes((temp / "file.txt").string(), "x");
  test_support::writeBytes((temp / "withfile" / "f.txt").string(), "y");
  const fs::path las = dir_.path / "out" / "A_color.las";
  fs::create_directories(las.parent_path());

  ASSERT_TRUE(writeQldataFile(wide(las), wide(temp), &pack));
  EXPECT_TRUE(fs::exists(dir_.path / "out" / "A_color.qldata"));
  std::vector<std::string> left;
  // Directory iteration promises no order among siblings, but a folder is listed before its
  // contents, so this one remaining chain always comes out in the same order.
  for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(fs::relative(e.path(), temp).string());
  EXPECT_EQ(left, (std::vector<std::string>{"nested", "nested/inner"}));

  // No basetime sub-pack: the library writes nothing, and the call says so.
  Qldata_pack noBasetime(pack);
  noBasetime.remove_sub_data_by_type(QLDATA_SUB_FILE_TYPE(1));
  const fs::path other = dir_.path / "out" / "B_color.las";
  EXPECT_FALSE(writeQldataFile(wide(other), wide(temp), &noBasetime));
  EXPECT_FALSE(fs::exists(dir_.path / "out" / "B_color.qldata"));
}

TEST_F(QldataFileIo, WriteRefusesUnsafeOrMissingTempFolders) {
  Qldata_pack pack;
  ASSERT_NO_FATAL_FAILURE(loadContainer(pack));

  // The output would lie inside the temp folder: nothing is deleted.
  const fs::path temp = dir_.path / "temp";
  // The output folder lies inside temp, so emptying temp would endanger it. That keep.txt survives
  // shows the refusal comes before the deletion.
  fs::create_directories(temp / "out");
  test_support::writeBytes((temp / "keep.txt").string(), "keep");
  EXPECT_FALSE(writeQldataFile(wide(temp / "out" / "A.las"), wide(temp), &pack));
  EXPECT_TRUE(fs::exists(temp / "keep.txt"));
  EXPECT_FALSE(fs::exists(temp / "out" / "A.qldata"));
  EXPECT_FALSE(writeQldataFile(wide(dir_.path / "A.las"), L"/", &pack));

  // A missing temp folder raises before anything is written.
  const fs::path las = dir_.path / "A.las";
  EXPECT_THROW(writeQldataFile(wide(las), wide(dir_.path / "no temp"), &pack), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(dir_.path / "A.qldata"));
}

TEST_F(QldataFileIo, RoundTripReplacesOnlyTheCameraSubPack) {
  Qldata_pack loaded;
  ASSERT_NO_FATAL_FAILURE(loadContainer(loaded));
  const fs::path container = dir_.path / "data.qldata";

  Qldata_pack copy(loaded);
  Cam_ini_qldata_pack camera;
  for (std::int64_t n : {5, 10, 15}) camera.dq_cam_ini_frame_data.push_back(frame(n));
  // Has to replace the one-frame camera pack, not add to it: the size checked after rereading is
  // 3, not 4.
  copy.readd_sub_data_by_copy(&camera);
  const fs::path temp = dir_.path / "temp";
  fs::create_directories(temp);
  const fs::path las = dir_.path / "A_color.las";
  ASSERT_TRUE(writeQldataFile(wide(las), wide(temp), &copy));

  Qldata_pack reread;
  ASSERT_TRUE(reloadQldataFile(wide(dir_.path / "A_color.qldata"), &reread));
  auto* cam = dynamic_cast<Cam_ini_qldata_pack*>(reread.get_sub_data_ptr_by_type(QLDATA_SUB_FILE_TYPE(13)));
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(cam->dq_cam_ini_frame_data.size(), 3u);
  EXPECT_EQ(cam->dq_cam_ini_frame_data[2].frame_number, 15);

  // Every other part extracts to the same bytes as from the original.
  const fs::path before = dir_.path / "x_before";
  const fs::path after = dir_.path / "x_after";
  fs::create_directories(before);
  fs::create_directories(after);
  // The library's own reload leaves the extracted files in decode_temp for comparison, while
  // reloadQldataFile removes its scratch folder. Two target folders keep the sets apart.
  Qldata_pack a, b;
  a.reload_data_from_qldata_file(wide(container), wide(before));
  b.reload_data_from_qldata_file(wide(dir_.path / "A_color.qldata"), wide(after));
  int compared = 0;
  for (const auto& e : fs::directory_iterator(before / "decode_temp")) {
    const fs::path name = e.path().filename();
    SCOPED_TRACE(name.string());
    ASSERT_TRUE(fs::exists(after / "decode_temp" / name));
    // cmp exits with 0 only for identical bytes. cam.ini has to differ, since it now holds three
    // frames instead of one.
    const auto r = ql_test::runCommand({"cmp", e.path().string(), (after / "decode_temp" / name).string()});
    if (name == "cam.ini")
      EXPECT_NE(r.exitCode, 0);
    else
      EXPECT_EQ(r.exitCode, 0) << r.out;
    ++compared;
  }
  // One file for each of the four sub-packs written; without this count an empty decode_temp would
  // pass the loop unnoticed.
  EXPECT_EQ(compared, 4);
}
