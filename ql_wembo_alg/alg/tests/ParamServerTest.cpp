/*
 * Checks how ParamServer turns a YAML profile into fields, and what it leaves behind when a load
 * fails. Most tests start from the profile that complete_profile() returns, change a few keys, and
 * pass it to load(), which writes it to a scratch folder and calls load_yaml_params. A successful
 * load prints a summary to stdout, so the tests capture that stream, while failed loads are judged
 * by the return value, the log and the fields filled before the failure. Preprocess settings sit
 * behind a shared pointer, which a load replaces and a copy shares.
 */
#include "wembo_refine/ParamServer.h"

#include <gtest/gtest.h>

#include <functional>

#include "InputTestSupport.h"
#include "wembo_refine/Preprocess.h"

using input_test::complete_profile;
using input_test::LogCapture;
using input_test::ProfileText;
using input_test::ScratchDir;

namespace {

// Renders the profile to profile.yaml in dir and loads that file. The name is fixed, so a second
// call with the same dir relies on the new text replacing the old.
bool load(ParamServer& params, const ScratchDir& dir, const ProfileText& profile) {
  const std::string path = dir.write("profile.yaml", profile.render());
  return params.load_yaml_params(path);
}

}  // namespace

TEST(ParamServer, DefaultConstructorValues) {
  const ParamServer p;
  // The pointer stays null until load_yaml_params creates the object, so code using a ParamServer
  // that was never loaded must not dereference it.
  EXPECT_EQ(p.preprocess, nullptr);
  EXPECT_EQ(p.ivox_options.capacity, 60000u);
  EXPECT_FLOAT_EQ(p.ivox_options.resolution, 0.2f);
  EXPECT_FLOAT_EQ(p.ivox_options.inv_resolution, 10.0f);
  EXPECT_EQ(p.ivox_options.nearby_type, 1);
  EXPECT_FALSE(p.ivox_options.anti_adhesion_restraint);
  EXPECT_FALSE(p.dyn_enble);
  EXPECT_FALSE(p.remove_dyn_in_odom);
  EXPECT_TRUE(p.extrinsic_T.empty());
  EXPECT_TRUE(p.ControlFilePath.empty());
  const LoopDescriptorConfig& d = p.loop_descriptor_config;
  EXPECT_DOUBLE_EQ(d.ds_size, 0.5);
  EXPECT_EQ(d.maximum_corner_num, 30);
  EXPECT_DOUBLE_EQ(d.plane_detection_thre, 0.01);
  EXPECT_DOUBLE_EQ(d.voxel_size, 1.0);
  EXPECT_EQ(d.voxel_init_num, 10);
  EXPECT_DOUBLE_EQ(d.proj_dis_max, 5.0);
  EXPECT_EQ(d.skip_near_num, 50);
  EXPECT_EQ(d.candidate_num, 50);
  EXPECT_EQ(d.sub_frame_num, 10);
  EXPECT_DOUBLE_EQ(d.rough_dis_threshold, 0.03);
  EXPECT_DOUBLE_EQ(d.dis_threshold, 0.3);

  const Preprocess pre;
  EXPECT_EQ(pre.lidar_type, 1);
  EXPECT_EQ(pre.point_filter_num, 1);
  EXPECT_EQ(pre.scan_line, 16);
  EXPECT_EQ(pre.scan_rate, 10);
  EXPECT_DOUBLE_EQ(pre.blind, 0.01);
  EXPECT_FALSE(pre.given_offset_time);
  EXPECT_EQ(pre.line_clouds.size(), 128u);
  // 127 is the last valid index if there is one entry for each of the 128 line clouds checked
  // above.
  EXPECT_EQ(pre.ring_last_points[127].ring, 0);
}

TEST(ParamServer, CompleteProfileLoadsAndPrintsSummary) {
  ScratchDir dir;
  ProfileText profile = complete_profile();
  // This value also appears in the captured output, printed with six decimals as 2.500000 ahead of
  // the summary block.
  profile.set("data_params", "seconds_gap_from_src_begin", "2.5");
  profile.set("mapping", "hand_id", "[1, 2]");
  profile.set("mapping", "hand_addx", "[0.1, 0.2]");
  profile.set("mapping", "hand_addy", "[0.0, 0.0]");
  profile.set("mapping", "hand_addz", "[0.5, 0.5]");
  ParamServer p;
  testing::internal::CaptureStdout();
  const bool ok = load(p, dir, profile);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok);
  // The whole text is compared, so the order of the lines and their endings count: the first line
  // ends in \r\n, the others in \n. Voxel size 2, threshold 0.35, 12 sub-frames, 60 candidates and
  // 100 corners all differ from the constructor defaults (1.0, 0.3, 10, 50, 30), which shows they
  // came from the profile.
  EXPECT_EQ(out,
            "> seconds_gap_from_src_begin: 2.500000\r\n"
            "----------------Main Parameters-------------------\n"
            "voxel size:2\n"
            "loop detection threshold: 0.35\n"
            "sub-frame number: 12\n"
            "candidate number: 60\n"
            "maximum corners size: 100\n"
            "hand_id size: 2\n"
            "ivox capacity: 60000\n");

  // Has to be an ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(p.preprocess, nullptr);
  // The lidar type is kept twice, in ParamServer and in its Preprocess, and a load must give both
  // the same value.
  EXPECT_EQ(p.lidar_type, 2);
  EXPECT_EQ(p.preprocess->lidar_type, 2);
  EXPECT_EQ(p.preprocess->scan_line, 32);
  EXPECT_EQ(p.preprocess->point_filter_num, 2);
  EXPECT_DOUBLE_EQ(p.preprocess->blind, 0.5);
  EXPECT_EQ(p.con_frame_num, 20);
  EXPECT_TRUE(p.Init_Map_Motor);
  EXPECT_TRUE(p.filter_params.check_satu);
  EXPECT_DOUBLE_EQ(p.filter_params.acc_cov_output, 500.0);
  EXPECT_EQ(p.filter_params.gravity, (std::vector<double>{0.0, 0.0, -9.81}));
  EXPECT_EQ(p.extrinsic_T, (std::vector<double>{0.01, 0.02, 0.03}));
  EXPECT_EQ(p.extrinsic_R.size(), 9u);
  EXPECT_EQ(p.hand_id, (std::vector<int>{1, 2}));
  EXPECT_EQ(p.hand_addz, (std::vector<double>{0.5, 0.5}));
  EXPECT_DOUBLE_EQ(p.seconds_gap_from_src_begin, 2.5);
  EXPECT_TRUE(p.setFilterFlag);
  EXPECT_DOUBLE_EQ(p.slam_max_dis, 80.0);
  EXPECT_DOUBLE_EQ(p.initial_filter_dis, 0.02);
  EXPECT_EQ(p.initial_min_points, 4000);
  EXPECT_EQ(p.set_filter_mode, 1);
  EXPECT_TRUE(p.use_external_imu_extrin_R);
  // Loading only records that an external rotation is wanted; the flag saying it was applied must
  // still be false afterwards.
  EXPECT_FALSE(p.external_imu_extrin_R_applied);
  EXPECT_FLOAT_EQ(p.ivox_options.resolution, 0.4f);
  // The profile's number is kept as written in ivox_nearby_type, while ivox_options.nearby_type
  // holds the converted one: 26 becomes 3.
  EXPECT_EQ(p.ivox_nearby_type, 26);
  EXPECT_EQ(p.ivox_options.nearby_type, 3);
  EXPECT_EQ(p.K, 0) << "no RMS_mode key: the RMS block is not read";
}

// Each row changes or removes one key in an otherwise complete profile and checks one resulting
// field. Every row must still load successfully, so these are the inputs that convert or fall back
// to a default instead of failing the load.
TEST(ParamServer, ConversionsAndDefaultsTable) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;  // nullptr: key removed
    // Returns the field under test as a double, so that int, bool, float and enum-like fields can
    // share one column of expected values.
    std::function<double(const ParamServer&)> field;
    double expected;
  };
  // A negative or non-numeric capacity falls back to 60000 without failing the load, while 0x10 is
  // accepted as hexadecimal and gives 16.
  const auto capacity = [](const ParamServer& p) { return double(p.ivox_options.capacity); };
  // The neighbour count maps to a small code: 0 to 0, 6 to 1, 18 to 2 and 26 to 3. The unlisted
  // count 7 gives 2, but a missing or non-numeric value gives 3, so the two kinds of fallback
  // differ.
  const auto nearby = [](const ParamServer& p) { return double(p.ivox_options.nearby_type); };
  // Integers follow C notation, so 010 is 8 and 0x20 is 32. Booleans accept words in several
  // spellings, such as Yes, ON and off. Rows for float fields expect double(0.1f) rather than 0.1,
  // because the value has been rounded to float before it is widened again.
  const Case cases[] = {
      {"octal int", "preprocess", "init_map_size", "010", [](const ParamServer& p) { return p.init_map_size; }, 8},
      {"hex int", "preprocess", "init_map_size", "0x20", [](const ParamServer& p) { return p.init_map_size; }, 32},
      {"negative capacity", "mapping", "capacity", "-5", capacity, 60000},
      {"word capacity", "mapping", "capacity", "abc", capacity, 60000},
      {"large capacity", "mapping", "capacity", "120000", capacity, 120000},
      {"hex capacity", "mapping", "capacity", "0x10", capacity, 16},
      {"nearby missing", "mapping", "ivox_nearby_type", nullptr, nearby, 3},
      {"nearby 0", "mapping", "ivox_nearby_type", "0", nearby, 0},
      {"nearby 6", "mapping", "ivox_nearby_type", "6", nearby, 1},
      {"nearby 18", "mapping", "ivox_nearby_type", "18", nearby, 2},
      {"nearby 7", "mapping", "ivox_nearby_type", "7", nearby, 2},
      {"nearby 26", "mapping", "ivox_nearby_type", "26", nearby, 3},
      {"nearby not a number", "mapping", "ivox_nearby_type", "many", nearby, 3},
      {"space_down_sample true", "preprocess", "space_down_sample", "true",
       [](const ParamServer& p) { return p.space_down_sample; }, 1},
      {"space_down_sample off", "preprocess", "space_down_sample", "off",
       [](const ParamServer& p) { return p.space_down_sample; }, 0},
      {"plane_thr narrowed", "mapping", "plane_thr", "0.1",
       [](const ParamServer& p) { return double(p.plane_thr); }, double(0.1f)},
      {"det_range narrowed", "mapping", "det_range", "0.3",
       [](const ParamServer& p) { return double(p.det_range); }, double(0.3f)},
      {"float default on bad value", "preprocess", "intensity_thr", "bright",
       [](const ParamServer& p) { return double(p.intensity_thr); }, 0.0},
      {"vel_cov default", "mapping", "vel_cov", nullptr,
       [](const ParamServer& p) { return p.filter_params.vel_cov; }, 20.0},
      {"word form yes", "preprocess", "minusImuDelayTime", "Yes",
       [](const ParamServer& p) { return double(p.minusImuDelayTime); }, 1},
      {"word form on", "common", "vehicleMode", "ON", [](const ParamServer& p) { return double(p.vehicleMode); }, 1},
      {"bool default on bad value", "common", "vehicleMode", "maybe",
       [](const ParamServer& p) { return double(p.vehicleMode); }, 0},
      {"RMS_mode false still reads K", "common", "RMS_mode", "false",
       [](const ParamServer& p) { return p.K; }, 10},
      {"RMS_mode false still reads lambda", "common", "RMS_mode", "false",
       [](const ParamServer& p) { return p.lambda; }, 0.004},
      {"RMS_mode false still reads search_rate", "common", "RMS_mode", "false",
       [](const ParamServer& p) { return p.search_rate; }, 2},
      {"if-present key absent", "cloud_filter", "th_filter_dis_per_ring", nullptr,
       [](const ParamServer& p) { return p.th_filter_dis_per_ring; }, 0.0},
      {"if-present key read", "cloud_filter", "th_min_points_after_points_pick", "0x100",
       [](const ParamServer& p) { return double(p.th_min_points_after_points_pick); }, 256},
      {"ivox resolution", "mapping", "ivox_grid_resolution", "0.6",
       [](const ParamServer& p) { return double(p.ivox_options.resolution); }, double(0.6f)},
      {"infinity", "mapping", "fov_degree", ".inf",
       [](const ParamServer& p) { return p.fov_degree; }, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    // The folder, profile and ParamServer are new for each row, so no value can carry over from an
    // earlier one.
    ScratchDir dir;
    ProfileText profile = complete_profile();
    // A null value means the row tests an absent key, which is different from a key that is
    // present with a bad value.
    if (c.value)
      profile.set(c.section, c.key, c.value);
    else
      profile.remove(c.section, c.key);
    ParamServer p;
    testing::internal::CaptureStdout();
    const bool ok = load(p, dir, profile);
    // The text is thrown away, but the call is still needed: gtest allows one stdout capture at a
    // time, and the next row starts another.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << c.name;
    // An exact comparison is intended. It tells 0.1f from 0.1, and it also works for the infinity
    // row, where a tolerance check would subtract infinity from infinity and get NaN.
    EXPECT_EQ(c.field(p), c.expected) << c.name;
  }
}

// Some keys decide whether others are read at all. Both blocks check that link, first for the
// lidar motor pair and then for the RMS settings.
TEST(ParamServer, FlagKeysSwitchTheirSubKeys) {
  ScratchDir dir;
  {
    // dangle_lidar_motor is read only after dis_lidar_motor.
    ProfileText profile = complete_profile();
    // The key is present but has no dis_lidar_motor beside it, so the load succeeds and the list
    // stays empty.
    profile.set("mapping", "dangle_lidar_motor", "[0, 0, 90]");
    ParamServer p;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(p, dir, profile));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.dangle_lidar_motor.empty());
    // The profile still holds dangle_lidar_motor from above, so adding this one key is enough for
    // both lists to be filled on the second load into the same object.
    profile.set("mapping", "dis_lidar_motor", "[0.1, 0, 0]");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(p, dir, profile));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.dangle_lidar_motor, (std::vector<double>{0, 0, 90}));
    EXPECT_EQ(p.dis_lidar_motor, (std::vector<double>{0.1, 0, 0}));
  }
  {
    // RMS_mode true with its own values.
    ProfileText profile = complete_profile();
    // The presence of this key opens the RMS block, not its value. Without the key K stays 0, with
    // false the table above expects K to be 10, and here K takes the 7 set below.
    profile.set("common", "RMS_mode", "true");
    profile.set("mapping", "K", "7");
    profile.set("mapping", "voxel_output", "0.05");
    ParamServer p;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(p, dir, profile));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.RMS_mode);
    EXPECT_EQ(p.K, 7);
    EXPECT_DOUBLE_EQ(p.voxel_output, 0.05);
    EXPECT_DOUBLE_EQ(p.voxel_input, 0.02);
  }
}

// Each row breaks the profile in one way that must make the load return false without throwing.
// Fields read before the failure keep their new values and later ones keep their defaults, so the
// checks also pin down the reading order. A key can become required because of another one:
// dis_lidar_motor alone fails the load, since dangle_lidar_motor must then follow.
TEST(ParamServer, FailedLoadsReturnFalseAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    std::function<void(ProfileText&)> edit;
    // Inspects the partly filled object. It runs after the null check on preprocess, so it may
    // dereference that pointer.
    std::function<void(const ParamServer&)> check;
  };
  const Case cases[] = {
      {"missing required key", [](ProfileText& p) { p.remove("common", "con_frame"); },
       [](const ParamServer& p) {
         // con_frame is the key removed, yet con_frame_num stays 0 too, because reading stops
         // before it is reached. The lidar type is still the default 1 instead of the profile's 2
         // for the same reason.
         EXPECT_EQ(p.con_frame_num, 0);
         EXPECT_EQ(p.preprocess->lidar_type, 1);
       }},
      {"required key does not convert", [](ProfileText& p) { p.set("common", "con_frame_num", "twenty"); },
       [](const ParamServer& p) { EXPECT_EQ(p.con_frame_num, 0); }},
      {"empty required key", [](ProfileText& p) { p.set("preprocess", "blind", ""); },
       [](const ParamServer& p) {
         EXPECT_EQ(p.preprocess->scan_line, 32) << "keys before the failure stay filled";
         // An empty value counts as a failure here, so blind keeps its constructor default of 0.01
         // and does not become 0.
         EXPECT_DOUBLE_EQ(p.preprocess->blind, 0.01);
       }},
      {"scalar section", [](ProfileText& p) { p.make_scalar("common", "5"); },
       [](const ParamServer& p) { EXPECT_FALSE(p.vehicleMode); }},
      {"missing section with required keys", [](ProfileText& p) { p.remove_section("mapping"); },
       [](const ParamServer& p) {
         EXPECT_EQ(p.init_map_size, 10);
         EXPECT_FALSE(p.imu_en);
       }},
      {"hand_id without hand_addx", [](ProfileText& p) {
             p.set("mapping", "hand_id", "[1]");
             p.set("mapping", "hand_addy", "[0.5]"); },
       [](const ParamServer& p) {
         // A filled hand_id makes hand_addx required. hand_addy is in the profile but stays empty,
         // because the load has already stopped at hand_addx.
         EXPECT_EQ(p.hand_id, std::vector<int>{1});
         EXPECT_TRUE(p.hand_addy.empty());
         EXPECT_TRUE(p.extrinsic_T_PEDESTAL.empty());
       }},
      {"hand offsets shorter than hand_id", [](ProfileText& p) {
             p.set("mapping", "hand_id", "[1, 2]");
             p.set("mapping", "hand_addx", "[0.1]"); },
       [](const ParamServer& p) {
         // Two ids need two offsets. The single offset is not stored as a partial list; hand_addx
         // stays empty.
         EXPECT_EQ(p.hand_id, (std::vector<int>{1, 2}));
         EXPECT_TRUE(p.hand_addx.empty());
       }},
      {"short extrinsic_R", [](ProfileText& p) { p.set("mapping", "extrinsic_R", "[1, 0, 0, 0, 1, 0, 0, 0]"); },
       [](const ParamServer& p) {
         // The translation was read before the rotation failed. Eight numbers cannot fill a 3x3
         // matrix, and the short list is dropped as a whole.
         EXPECT_EQ(p.extrinsic_T.size(), 3u);
         EXPECT_TRUE(p.extrinsic_R.empty());
       }},
      {"short gravity", [](ProfileText& p) { p.set("mapping", "gravity", "[0, -9.8]"); },
       [](const ParamServer& p) { EXPECT_TRUE(p.filter_params.gravity.empty()); }},
      {"short gpsAntennaPos", [](ProfileText& p) { p.set("gnss", "gpsAntennaPos", "[0.1, 0.2]"); },
       [](const ParamServer& p) {
         // Neither form of the antenna position takes the two numbers given: the list stays empty
         // and the Eigen vector stays zero.
         EXPECT_TRUE(p.gpsAntennaPos.empty());
         EXPECT_EQ(p.gpsAntennaPosVec, Eigen::Vector3d::Zero());
       }},
      {"list of the wrong kind", [](ProfileText& p) { p.set("mapping", "extrinsic_T", "[0.1, a, 0.3]"); },
       [](const ParamServer& p) { EXPECT_TRUE(p.extrinsic_T.empty()); }},
      {"dis_lidar_motor without dangle_lidar_motor",
       [](ProfileText& p) { p.set("mapping", "dis_lidar_motor", "[0.1, 0, 0]"); },
       [](const ParamServer& p) { EXPECT_EQ(p.dis_lidar_motor.size(), 3u); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ProfileText profile = complete_profile();
    c.edit(profile);
    ParamServer p;
    // Must exist before the load, since the count below covers the messages of this row alone.
    LogCapture log;
    testing::internal::CaptureStdout();
    // Starts as true so that a load that throws, and so never assigns it, also fails the check for
    // false.
    bool ok = true;
    EXPECT_NO_THROW(ok = load(p, dir, profile)) << c.name;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.name;
    // The summary belongs to successful loads only. The check looks for its heading instead of
    // demanding empty output.
    EXPECT_EQ(out.find("Main Parameters"), std::string::npos) << c.name;
    EXPECT_EQ(log.count("load_yaml_params"), 1) << c.name;
    ASSERT_NE(p.preprocess, nullptr) << c.name;
    c.check(p);
  }
}

// If the profile cannot be read or parsed at all, the load returns false with nothing printed or
// logged, unlike a missing key, which logs one message. The old Preprocess is still replaced by
// one with default settings.
TEST(ParamServer, UnreadableProfilesFailQuietlyWithFreshPreprocess) {
  ScratchDir dir;
  const std::string not_yaml = dir.write("broken.yaml", "common: [1, 2\n");
  // The four paths are a file that does not exist, a list with no closing bracket, a folder, and a
  // name containing the byte 0xFF, which is not valid UTF-8.
  const std::string cases[] = {dir.file("missing.yaml"), not_yaml, dir.path().u8string(),
                               std::string("/tmp/\xFF.yaml")};
  for (const auto& path : cases) {
    ParamServer p;
    // Holding this pointer for the whole iteration keeps the old object alive, so a new one cannot
    // reuse its address and make the inequality check below misleading. The value 99 differs from
    // the default 16, so a reused object would show.
    auto old = std::make_shared<Preprocess>();
    old->scan_line = 99;
    p.preprocess = old;
    bool ok = true;
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(ok = p.load_yaml_params(path)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
    EXPECT_EQ(log.text(), "") << path;
    EXPECT_FALSE(ok) << path;
    ASSERT_NE(p.preprocess, nullptr);
    EXPECT_NE(p.preprocess, old) << path;
    EXPECT_EQ(p.preprocess->scan_line, 16) << path;
  }
  // An empty file is a YAML document without sections: the first required
  // key fails like any other missing key.
  ParamServer p;
  LogCapture log;
  EXPECT_FALSE(p.load_yaml_params(dir.write("empty.yaml", "")));
  EXPECT_EQ(log.count("load_yaml_params"), 1);
}

// Copies share one Preprocess but own their lists, strings and descriptor settings. Code that
// changes preprocess through a copy therefore changes the original as well.
TEST(ParamServer, CopySharesPreprocessAndDeepCopiesLists) {
  ScratchDir dir;
  ParamServer original;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(load(original, dir, complete_profile()));
  testing::internal::GetCapturedStdout();

  ParamServer copy(original);
  ASSERT_EQ(copy.preprocess, original.preprocess);
  copy.preprocess->blind = 2.0;
  EXPECT_DOUBLE_EQ(original.preprocess->blind, 2.0);
  // The two owners are original and copy, so the load kept no further reference. This has to come
  // before the assignment below, which adds a third owner.
  EXPECT_EQ(original.preprocess.use_count(), 2);

  copy.extrinsic_T[0] = 9.0;
  copy.ControlFilePath = "other";
  copy.loop_descriptor_config.voxel_size = 7.0;
  EXPECT_DOUBLE_EQ(original.extrinsic_T[0], 0.01);
  EXPECT_EQ(original.ControlFilePath, "/data/control.txt");
  EXPECT_DOUBLE_EQ(original.loop_descriptor_config.voxel_size, 2.0);

  // Assignment must follow the same sharing rule as copy construction.
  ParamServer assigned;
  assigned = original;
  EXPECT_EQ(assigned.preprocess, original.preprocess);
  EXPECT_EQ(assigned.extrinsic_R, original.extrinsic_R);
}
