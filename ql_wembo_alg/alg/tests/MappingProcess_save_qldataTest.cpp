// The run's result container: which parts it holds and in what order (walked
// by an independent Python reader and loaded by the container library), the
// post_proc keys of the status file, and what a failed write leaves behind.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "InputTestSupport.h"
#include "common/Utf8Path.h"
#include "map/colorize_for_las.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Walks the container record by record: lengths must chain to the file's end,
// types ascend, the basetime record is 56 n + 32 bytes and every other record
// holds 24 + its content length. Payloads given as "type=path" must equal
// that file's bytes. Prints the types in container order.
const char* const kRecordWalk = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
want = dict((int(a.split('=', 1)[0]), a.split('=', 1)[1]) for a in sys.argv[2:])
pos, types = 0, []
while pos < len(data):
    assert pos + 24 <= len(data), 'cut header at %d' % pos
    length, kind, third = struct.unpack_from('<3Q', data, pos)
    assert pos + length <= len(data), 'record at %d runs past the end' % pos
    if kind == 1:
        n = struct.unpack_from('<Q', data, pos + 24)[0]
        assert length == 56 * n + 32, (length, n)
    else:
        assert length == third + 24, (length, third)
        if kind in want:
            assert data[pos + 24:pos + length] == open(want[kind], 'rb').read(), 'payload of %d' % kind
    assert not types or kind > types[-1], types + [kind]
    types.append(kind)
    pos += length
assert pos == len(data)
print(' '.join(map(str, types)))
)";

// Types of the container in order; "<walk failed ...>" when the walk fails.
std::string walk(const std::string& container, const std::vector<std::string>& payloads = {}) {
  // The script reads the container path as its first argument and the "type=path" payloads after
  // it.
  std::vector<std::string> args{container};
  args.insert(args.end(), payloads.begin(), payloads.end());
  const ql_test::CommandResult r = ql_test::runPythonCode(kRecordWalk, args);
  // A failed assert in the script ends Python with a non-zero exit code. Its message becomes the
  // return value, so the test's comparison with the expected type list prints the reason along
  // with the mismatch.
  if (r.exitCode != 0) return "<walk failed: " + r.err + ">";
  // Python's print ends the line with a newline, or with CR LF where the platform translates it.
  // Both are stripped so that the result compares equal to a bare list such as "1 6 10".
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Gives a test its own scratch folder with a temp and a save folder, and a run that already holds
// three key poses. The sources on disk are left to write_sources, so a test that skips it sees a
// run with nothing but poses.
class SaveQldata : public ::testing::Test {
 protected:
  // The folder names are not ASCII, so a path that skips the UTF-8 conversion on its way to the
  // file system would miss the files.
  SaveQldata() : dir_("容器") {
    // Both paths end in a slash because file names are appended to them by plain string
    // concatenation, here and in the run's own settings below.
    temp = (dir_.path() / "temp").u8string() + "/";
    save = (dir_.path() / "成果").u8string() + "/";
    fs::create_directories(fs::u8path(temp));
    fs::create_directories(fs::u8path(save));
    run.project_name = "site";
    run.project_temp_path = temp;
    run.project_save_path = save;
    run.trajectory_las_path = temp + "site.trajectory.las";
    // This is a global, not a member of the run, so the destructor has to put it back to 0. The
    // whole seconds, 1700000123, reappear in the basetime record.
    lidar_base_time.store(1700000123.0);
    // Pose i has yaw 0.2 * i radians, position (2 * i, 0.5 * i, 0.1) and time 0.1 * i + 0.05. The
    // last one, i = 2, therefore has yaw 0.4, x 4.0 and time 0.25, which the first test reads back
    // from the container.
    for (int i = 0; i < 3; ++i) {
      Eigen::Matrix4d p = Eigen::Matrix4d::Identity();
      p.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.2 * i, Eigen::Vector3d::UnitZ()).toRotationMatrix();
      p.topRightCorner<3, 1>() = Eigen::Vector3d(2.0 * i, 0.5 * i, 0.1);
      run.lidar_poses.push_back(p);
      run.key_pose_times.push_back(0.1 * i + 0.05);
      // The statistics and point counts get one entry per pose, so the per-frame lists stay
      // equally long.
      run.frame_stats_list.push_back({i, 2 * i});
      run.key_frame_point_counts.push_back(100 + i);
    }
  }
  // Clears the global base time, which would otherwise carry over into later tests of the same
  // program.
  ~SaveQldata() override { lidar_base_time.store(0.0); }

  std::string container() const { return save + "site.qldata"; }
  std::string temp_file(const std::string& name) const { return temp + name; }

  // The device's side files as a recording with RTK leaves them in the temp
  // folder, the trajectory LAS, the mark result and the calibration file.
  void write_sources(bool with_rtk) {
    test_support::writeBytes(temp_file("post_data.imudata.txt"), "1700000123.800000 0.01 0.02 9.8 0.001 0.002 0.003 0 0 0 0\n");
    test_support::writeBytes(temp_file("loop_markinfo.txt"), "12.5 1 30.0\n");
    test_support::writeBytes(temp_file("markinfo.txt"), "a 1.0 0\n");
    // The keep_me entry stands for what is already under post_proc before the run; saving must add
    // its own keys without dropping it.
    test_support::writeBytes(temp_file("slam_status_log.yaml"), "device: M2\npost_proc:\n  keep_me: 7\n");
    test_support::writeBytes(temp_file("video_timestamp_info.txt"), "0 1700000123.9\n");
    // These three files become parts 3, 8 and 11. Without them the container must skip those
    // numbers.
    if (with_rtk) {
      test_support::writeBytes(temp_file("post_data.rtk.txt"), "100.0 1.0 2.0 3.0 0 0 0 4 0 0 0\n");
      test_support::writeBytes(temp_file("post_data.rtkimu.txt"), "100.0 0 0 9.8 0 0 0\n");
      test_support::writeBytes(temp_file("rtk_raw_data.txt"), "$GPGGA,raw\n");
    }
    pcl::PointCloud<PointXYZIK>::Ptr trajectory(new pcl::PointCloud<PointXYZIK>);
    for (int i = 0; i < 3; ++i) {
      PointXYZIK p;
      p.x = 2.0f * i;
      p.y = 0.5f * i;
      p.z = 0.1f;
      p.intensity = float(i);
      p.time = 0.1f * i;
      p.keyframe_index = i;
      trajectory->push_back(p);
    }
    // A fatal assertion is possible here because the helper returns void; it leaves the helper,
    // not the calling test.
    ASSERT_TRUE(save_colored_las(run.trajectory_las_path, trajectory, {}, Eigen::Matrix4d::Identity()));
    // The run itself names the mark file, so the test follows the path saveQldata will look for
    // instead of building a second copy of the rule.
    test_support::writeBytes(run.mark_txt_path(), "a,1.000000,2.000000,3.000000\n");
    test_support::writeBytes(temp_file("calib_params.yaml"), "extrinsic: [1, 0, 0]\n");
  }

  // Payload files of the walk, "type=path".
  std::vector<std::string> payloads(const std::vector<std::pair<int, std::string>>& parts) const {
    // Type 2 with path P becomes "2=P". The script splits at the first equals sign only, so a path
    // may contain further ones.
    std::vector<std::string> out;
    for (const auto& [type, path] : parts) out.push_back(std::to_string(type) + "=" + path);
    return out;
  }

  MappingProcess run;
  std::string temp, save;

 private:
  // Constructed after the two path strings, which is why the constructor fills them in its body
  // and not in its initialiser list.
  ScratchDir dir_;
};

}  // namespace

TEST_F(SaveQldata, HoldsEveryPartInAscendingOrderAndLoadsInTheContainerLibrary) {
  write_sources(true);
  // Part files of an earlier run, of types this writer never writes.
  test_support::writeBytes(temp_file("temp_9.qldata"), "stale");
  // Types 9 and 13 lie between types that are written, so a writer that simply collected the
  // temp_N.qldata files it finds would put them into the sequence and fail the walk below.
  test_support::writeBytes(temp_file("temp_13.qldata"), "stale");
  LogCapture log;
  run.saveQldata();
  EXPECT_EQ(log.count("start saveQldata"), 1);
  EXPECT_EQ(log.count("qldata encode done"), 1);
  // A lower bound, so that further progress lines do not break the test.
  EXPECT_GE(log.count("In MappingProcess::saveQldata, Line: "), 10);

  const std::string c = container();
  // Type 1 has no payload file, as it is built from the poses. Types 6 and 10 are compared with
  // the files as they stand after the call: the status file has been given its post_proc keys and
  // the trajectory table has been written by then, and the container must hold those final bytes.
  EXPECT_EQ(walk(c, payloads({{2, temp_file("post_data.imudata.txt")},
                              {3, temp_file("post_data.rtk.txt")},
                              {4, temp_file("loop_markinfo.txt")},
                              {5, temp_file("markinfo.txt")},
                              {6, temp_file("slam_status_log.yaml")},
                              {7, temp_file("video_timestamp_info.txt")},
                              {8, temp_file("post_data.rtkimu.txt")},
                              {10, temp_file("trajectory_info.txt")},
                              {11, temp_file("rtk_raw_data.txt")},
                              {12, run.trajectory_las_path},
                              {14, run.mark_txt_path()},
                              {15, temp_file("calib_params.yaml")}})),
            "1 2 3 4 5 6 7 8 10 11 12 14 15");
  // The container is put together under this name, and a successful save must not leave it behind.
  EXPECT_FALSE(fs::exists(fs::u8path(c + ".part")));

  // The container library gets a work folder of its own, apart from the part files of the run.
  const fs::path work = fs::u8path(temp) / "pack_work";
  fs::create_directories(work);
  Qldata_pack pack(ql::common::utf8ToWide(c), ql::common::pathToWide(work));
  std::vector<int> types;
  for (const auto& [type, sub] : pack.sub_packs) types.push_back(int(type));
  EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 15}));
  // The cast gives null both for a missing part and for one of another class, so the assertion
  // below covers both before the pointer is used.
  const auto* basetime = dynamic_cast<const Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  ASSERT_NE(basetime, nullptr);
  EXPECT_EQ(basetime->base_time, 1700000123u);
  // One row per key pose; the size is asserted first because row 2 is indexed next.
  ASSERT_EQ(basetime->dq_basetime_data.size(), 3u);
  EXPECT_NEAR(basetime->dq_basetime_data[2].timestamp, 0.25, 1e-6);
  EXPECT_NEAR(basetime->dq_basetime_data[2].x, 4.0, 1e-6);
  EXPECT_NEAR(basetime->dq_basetime_data[2].yaw, 0.4, 1e-6);
  const auto* status =
      dynamic_cast<const Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->node["device"].as<std::string>(), "M2");
  // The entry that was there before the run has survived the update of the status file.
  EXPECT_EQ(status->node["post_proc"]["keep_me"].as<int>(), 7);
  // This test leaves loop_usage_flag alone, and the key is still written, as false.
  EXPECT_FALSE(status->node["post_proc"]["UsageFlag_loop"].as<bool>());
}

TEST_F(SaveQldata, LeavesOutAbsentAndStaleParts) {
  write_sources(false);
  // An earlier run's RTK parts are still in the temp folder.
  for (const char* name : {"temp_3.qldata", "temp_8.qldata", "temp_11.qldata"})
    test_support::writeBytes(temp_file(name), std::string("\x20\0\0\0\0\0\0\0", 8) + "stale");
  // A source of 0 bytes is a 24-byte record.
  test_support::writeBytes(temp_file("markinfo.txt"), "");
  run.saveQldata();
  // Read as raw bytes, because the walk shows the types and lengths but not whether old content
  // slipped into some payload.
  const std::string bytes = test_support::readBytes(container());
  EXPECT_EQ(walk(container(), payloads({{5, temp_file("markinfo.txt")}})), "1 2 4 5 6 7 10 12 14 15");
  EXPECT_EQ(bytes.find("stale"), std::string::npos);
  // Record 5 follows the basetime record (3 rows), part 2 and part 4.
  const std::size_t at5 = 32 + 56 * 3 + 24 + test_support::readBytes(temp_file("post_data.imudata.txt")).size() + 24 +
                          test_support::readBytes(temp_file("loop_markinfo.txt")).size();
  ASSERT_GE(bytes.size(), at5 + 24);
  // Three little-endian 64-bit words: length 24 (0x18), type 5, content length 0. The explicit
  // count of 24 is needed because the literal contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(bytes.substr(at5, 24), std::string("\x18\0\0\0\0\0\0\0\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24));
}

TEST_F(SaveQldata, WithoutKeyPosesTheContainerStartsWithTheBareHeader) {
  // Poses and their times belong together by index, so both are emptied.
  run.lidar_poses.clear();
  run.key_pose_times.clear();
  run.saveQldata();
  // Nothing else in the temp folder: the status file is created and the
  // trajectory table (its base-time line only) is written.
  EXPECT_EQ(walk(container()), "1 6 10");
  const std::string bytes = test_support::readBytes(container());
  ASSERT_GE(bytes.size(), 32u);
  // The record is 32 bytes long (0x20 = 56 * 0 + 32) and has type 1. Then comes the base time
  // 1700000123, which is 0x6553F17B and so reads 7b f1 53 65 in little-endian order, and last a
  // row count of 0.
  EXPECT_EQ(bytes.substr(0, 32), std::string("\x20\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16) +
                                     std::string("\x7b\xf1\x53\x65\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST_F(SaveQldata, ASecondCallRewritesTheContainer) {
  write_sources(true);
  run.saveQldata();
  ASSERT_EQ(walk(container()), "1 2 3 4 5 6 7 8 10 11 12 14 15");
  // The first call has already packed these sources. Taking them away checks that the second call
  // decides by the sources present now, not by what the first one left in the temp folder: parts
  // 3, 8, 11 and 15 must go, and part 14 with the mark file removed below.
  for (const char* name : {"post_data.rtk.txt", "post_data.rtkimu.txt", "rtk_raw_data.txt", "calib_params.yaml"})
    fs::remove(fs::u8path(temp_file(name)));
  fs::remove(fs::u8path(run.mark_txt_path()));
  // One pose fewer must show in the basetime record, whose length falls from 200 to 144 bytes,
  // 0x90.
  run.lidar_poses.pop_back();
  run.key_pose_times.pop_back();
  run.saveQldata();
  EXPECT_EQ(walk(container()), "1 2 4 5 6 7 10 12");
  const std::string bytes = test_support::readBytes(container());
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x90\0\0\0\0\0\0\0", 8));  // 56 * 2 + 32
}

TEST_F(SaveQldata, PostProcKeysFollowTheFlags) {
  const std::string status = temp_file("slam_status_log.yaml");
  // One row of the table: the status file found on disk, the run's flags, and the keys and text
  // expected afterwards. An empty string for file means an existing file without content, which
  // differs from nullptr.
  struct Case {
    const char* what;
    const char* file;  // nullptr: no status file
    bool gnss;
    double fusion_time;
    bool mark;
    std::vector<std::string> keys;  // post_proc keys in file order
    const char* fusion_text;
  };
  // These four keys are written whatever the flags say. A set GNSS flag adds its two values right
  // after UsageFlag_gnss, and a set mark flag adds two after UsageFlag_mark.
  const std::vector<std::string> flags_only{"UsageFlag_loop", "Num_loop", "UsageFlag_gnss", "UsageFlag_mark"};
  const std::vector<std::string> all{"UsageFlag_loop", "Num_loop", "UsageFlag_gnss", "InitFusionTime_gnss",
                                     "FusionNum_gnss", "UsageFlag_mark", "trans_mark_slam", "index_mark"};
  // A fusion time of 0.1 is expected with 17 significant digits, enough to read the same double
  // back. Values that are not finite must come out in YAML's own spelling, such as .nan and -.inf.
  const Case cases[] = {
      {"no status file: created", nullptr, false, 0.0, false, flags_only, nullptr},
      {"all flags", "post_proc: {}\n", true, 0.1, true, all, "0.10000000000000001"},
      {"NaN fusion time", "", true, std::nan(""), true, all, ".nan"},
      {"infinite fusion time", "", true, HUGE_VAL, true, all, ".inf"},
      {"negative infinite fusion time", "", true, -HUGE_VAL, true, all, "-.inf"},
      {"a document that is no map", "- a\n- b\n", false, 0.0, false, flags_only, nullptr},
      {"a post_proc that is no map", "post_proc: 5\nother: x\n", false, 0.0, false, flags_only, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case has left its status file here; without the removal the case with no file
    // would test an update instead of a creation. Removing a file that does not exist is no error.
    fs::remove(fs::u8path(status));
    if (c.file) test_support::writeBytes(status, c.file);
    // The same run serves all cases, so the settings are stored again on each pass.
    run.loop_usage_flag = true;
    run.loop_count = 3;
    run.gnss_usage_flag = c.gnss;
    run.gnss_init_fusion_time = c.fusion_time;
    // Stored even when the GNSS flag is off, so those cases also show that the flag, and not the
    // value, decides whether the key appears.
    run.gnss_fusion_num = 12;
    run.mark_usage_flag = c.mark;
    run.mark_transform.setIdentity();
    run.mark_indices = {4, -1};
    run.saveQldata();
    const YAML::Node doc = YAML::LoadFile(fs::u8path(status).string());
    // Holds for the inputs too whose document is a list or whose post_proc is the number 5: they
    // are replaced by a map.
    ASSERT_TRUE(doc["post_proc"].IsMap());
    std::vector<std::string> keys;
    for (const auto& kv : doc["post_proc"]) keys.push_back(kv.first.as<std::string>());
    // Comparing the lists checks the order of the keys as well as their presence.
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(doc["post_proc"]["UsageFlag_loop"].Scalar(), "true");
    // Scalar gives the text as it stands in the file, with no conversion that could hide a
    // different spelling.
    EXPECT_EQ(doc["post_proc"]["Num_loop"].Scalar(), "3");
    if (c.gnss) {
      EXPECT_EQ(doc["post_proc"]["InitFusionTime_gnss"].Scalar(), c.fusion_text);
      // Unquoted, so that YAML readers take it as a number.
      EXPECT_NE(test_support::readBytes(status).find(std::string("InitFusionTime_gnss: ") + c.fusion_text), std::string::npos);
      EXPECT_EQ(doc["post_proc"]["FusionNum_gnss"].Scalar(), "12");
    }
    if (c.mark) {
      // The 4 x 4 identity as 16 numbers with six decimals, two spaces after each, the last one
      // included.
      EXPECT_EQ(doc["post_proc"]["trans_mark_slam"].Scalar(),
                "1.000000  0.000000  0.000000  0.000000  0.000000  1.000000  0.000000  0.000000  "
                "0.000000  0.000000  1.000000  0.000000  0.000000  0.000000  0.000000  1.000000  ");
      // The same two-space rule holds for the indices, and a negative index is written like the
      // others.
      EXPECT_EQ(doc["post_proc"]["index_mark"].Scalar(), "4  -1  ");
    }
    // No device files are in the temp folder, so just the basetime record, the status file and the
    // trajectory table are packed.
    EXPECT_EQ(walk(container()), "1 6 10");
  }
}

// With a flag off, the flag's own key is rewritten but the values that go with it are left as they
// were found.
TEST_F(SaveQldata, ClearedFlagsKeepEarlierValuesOfTheirKeys) {
  const std::string status = temp_file("slam_status_log.yaml");
  test_support::writeBytes(status,
                           "top: 1\npost_proc:\n  trans_mark_slam: earlier\n  index_mark: \"1  \"\n"
                           "  InitFusionTime_gnss: 2.5\n  FusionNum_gnss: 9\n  UsageFlag_mark: true\n");
  run.saveQldata();
  const YAML::Node doc = YAML::LoadFile(fs::u8path(status).string());
  EXPECT_EQ(doc["top"].as<int>(), 1);
  EXPECT_EQ(doc["post_proc"]["trans_mark_slam"].Scalar(), "earlier");
  EXPECT_EQ(doc["post_proc"]["index_mark"].Scalar(), "1  ");
  EXPECT_EQ(doc["post_proc"]["InitFusionTime_gnss"].Scalar(), "2.5");
  EXPECT_EQ(doc["post_proc"]["FusionNum_gnss"].Scalar(), "9");
  // The file said true; the run's unset flag overrides it.
  EXPECT_EQ(doc["post_proc"]["UsageFlag_mark"].Scalar(), "false");
  EXPECT_EQ(doc["post_proc"]["UsageFlag_gnss"].Scalar(), "false");
}

TEST_F(SaveQldata, AnUnreadablePartIsLeftOutWithALogLine) {
  write_sources(false);
  fs::remove(fs::u8path(temp_file("post_data.imudata.txt")));
  // A folder under the file's name passes a test for existence but cannot be read as a file. The
  // folder inside it keeps it from being deleted by a plain remove, which takes empty folders
  // only.
  fs::create_directories(fs::u8path(temp_file("post_data.imudata.txt")) / "inside");
  fs::remove(fs::u8path(temp_file("calib_params.yaml")));
  fs::create_directories(fs::u8path(temp_file("calib_params.yaml")) / "inside");
  // A trajectory table of an earlier run, which this run cannot replace.
  test_support::writeBytes(temp_file("trajectory_info.txt"), "earlier run\n");
  // Blocks the temporary name the trajectory table is written under. The older table stays
  // readable, yet it must not be packed, since it does not describe this run.
  fs::create_directories(fs::u8path(temp_file("trajectory_info.txt.tmp")) / "inside");
  LogCapture log;
  run.saveQldata();
  // Parts 2, 10 and 15 are missing and the rest is intact: one bad source costs its own part, not
  // the container.
  EXPECT_EQ(walk(container()), "1 4 5 6 7 12 14");
  EXPECT_EQ(log.count("post_data.imudata.txt cannot be read; part 2 is left out"), 1);
  EXPECT_EQ(log.count("calib_params.yaml cannot be read; part 15 is left out"), 1);
  EXPECT_EQ(log.count("trajectory_info.txt not written; part 10 is left out"), 1);
  // Leaving parts out still counts as a completed save.
  EXPECT_EQ(log.count("qldata encode done"), 1);
}

TEST_F(SaveQldata, AFailedWriteLeavesTheOlderContainerWhole) {
  write_sources(false);
  const std::string older = "an older container";
  struct Case {
    const char* what;
    // Blocking works here as in the test above: the writer cannot open a file where a folder of
    // that name stands.
    std::string blocked;  // made a non-empty folder
    const char* line;
  };
  const Case cases[] = {
      {"part 1 cannot be written", temp_file("temp_1.qldata"), "no basetime part"},
      {"the container cannot be put together", container() + ".part", "no container is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Put back before each case, so the second does not depend on what the first left.
    test_support::writeBytes(container(), older);
    fs::create_directories(fs::u8path(c.blocked) / "inside");
    LogCapture log;
    run.saveQldata();
    // Byte for byte the old file: the container's name is not touched until the new content is
    // complete.
    EXPECT_EQ(test_support::readBytes(container()), older);
    EXPECT_EQ(log.count(c.line), 1);
    EXPECT_EQ(log.count("qldata encode done"), 0);
    // The obstacle has to go before the next case, which would otherwise fail at part 1 again and
    // not reach the step it is about.
    fs::remove_all(fs::u8path(c.blocked));
  }
  // Without the save folder nothing at all is left under the container's name.
  fs::remove_all(fs::u8path(save));
  // The temp folder is still there, so the parts can be written and it is the container that has
  // nowhere to go; the call must return without throwing.
  run.saveQldata();
  EXPECT_FALSE(fs::exists(fs::u8path(container())));
  EXPECT_FALSE(fs::exists(fs::u8path(container() + ".part")));
}

TEST_F(SaveQldata, AFailingExistenceTestIsRaised) {
  // A name longer than the file system allows: the test itself fails.
  run.trajectory_las_path = temp + std::string(300, 'a') + ".las";
  // An error while testing for a file is not the same as its absence: the exception reaches the
  // caller instead of the part being quietly left out.
  EXPECT_THROW(run.saveQldata(), fs::filesystem_error);
  // The exception comes before anything is put under the container's name.
  EXPECT_FALSE(fs::exists(fs::u8path(container())));
}
