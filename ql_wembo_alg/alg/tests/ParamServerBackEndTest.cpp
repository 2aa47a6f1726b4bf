/*
 * Tests how back-end settings are read from a YAML profile and how a separate calibration file
 * replaces the extrinsics. The profile tests take a complete profile, change or remove an entry,
 * write it to a scratch directory and load it into a fresh ParamServer. They check the defaults,
 * the derived values and what is already filled in when a load stops part way. The calibration
 * test feeds a table of small files to load_calib_params and checks the caller's matrix, the
 * stored extrinsic and the number of log lines.
 */
#include "wembo_refine/ParamServer.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "InputTestSupport.h"

using input_test::complete_profile;
using input_test::LogCapture;
using input_test::ProfileText;
using input_test::ScratchDir;

namespace {

bool load_quiet(ParamServer& params, const ScratchDir& dir, const ProfileText& profile) {
  const std::string path = dir.write("profile.yaml", profile.render());
  // Console output of the load is captured and thrown away. Only one capture can be active at a
  // time, so it has to be ended before returning.
  testing::internal::CaptureStdout();
  const bool ok = params.load_yaml_params(path);
  testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace

TEST(ParamServerBackEnd, OptionalSectionsMissingGiveDefaults) {
  ScratchDir dir;
  ProfileText profile = complete_profile();  // no ba, dyn_obj or optional loop/gnss keys
  // The complete profile includes this section, so it must be taken out for its defaults to show.
  profile.remove_section("Control_points");
  ParamServer p;
  ASSERT_TRUE(load_quiet(p, dir, profile));
  EXPECT_FALSE(p.ba_enable_flag);
  EXPECT_EQ(p.ba_times, 3);
  EXPECT_EQ(p.ba_layer_num, 2);
  EXPECT_EQ(p.ba_thread_num, 16);
  EXPECT_DOUBLE_EQ(p.ba_downsample_size, 0.1);
  EXPECT_FALSE(p.output_multimapba_pcd_pose);
  EXPECT_FALSE(p.dyn_enble);
  EXPECT_FALSE(p.remove_dyn_in_odom);
  EXPECT_FALSE(p.ControlEnableFlag);
  // A missing section gives an empty path, while a present key with an empty value gives the text
  // null, as ControlFilePathForms shows.
  EXPECT_EQ(p.ControlFilePath, "");
  EXPECT_TRUE(p.flag_Automatic_sorting);
  EXPECT_TRUE(p.loop_closure_enable_flag);
  EXPECT_TRUE(p.loop_closure_by_descriptor);
  EXPECT_FALSE(p.loop_closure_by_euclidean_distance);
  EXPECT_TRUE(p.loop_closure_path_angle_check);
  EXPECT_DOUBLE_EQ(p.euclidean_lc_search_range, 6.0);
  EXPECT_EQ(p.euclidean_lc_process_filter, 1);
  EXPECT_DOUBLE_EQ(p.max_rot_diff_in_yaw, 60.0);
  EXPECT_DOUBLE_EQ(p.max_dist_diff_in_z_axis, 3.0);
  EXPECT_DOUBLE_EQ(p.max_dist_in_xy_axis, 1.5);
  EXPECT_TRUE(p.loop_verification_distance_check);
  EXPECT_DOUBLE_EQ(p.matched_points_ratio_threshold_in_gps, 0.3);
  EXPECT_FALSE(p.use_gps_in_kf);
  EXPECT_DOUBLE_EQ(p.filter_params.gps_noise_kf, 0.05);
  // These settings are compared at float precision, since 0.7 and 0.4 have no exact binary form.
  EXPECT_FLOAT_EQ(p.gpgst_percentage1, 0.7f);
  EXPECT_FLOAT_EQ(p.gpgst_percentage2, 0.4f);
  EXPECT_FLOAT_EQ(p.gpgst_bound1, 0.0016f);
  EXPECT_FLOAT_EQ(p.gpgst_bound2, 0.0064f);
}

TEST(ParamServerBackEnd, DerivedValuesAndDescriptorSettings) {
  ScratchDir dir;
  ParamServer p;
  ASSERT_TRUE(load_quiet(p, dir, complete_profile()));
  // These fields hold squares, so 100, 1600 and 10000 correspond to distances of 10, 40 and 100.
  // In the same way 9.0 and 0.25 below correspond to 3 and 0.5.
  EXPECT_DOUBLE_EQ(p.dur0_sq, 100.0);
  EXPECT_DOUBLE_EQ(p.dur2_sq, 1600.0);
  EXPECT_DOUBLE_EQ(p.dur4_sq, 10000.0);
  EXPECT_DOUBLE_EQ(p.dur3_dynamic_serch_dis, 2.5);
  EXPECT_DOUBLE_EQ(p.sq_th_matched_points_far_and_near_dis, 9.0);
  EXPECT_DOUBLE_EQ(p.sq_th_matched_point_and_near_dis, 0.25);
  // The three-element lists of the profile are also turned into vectors, in the order x, y, z.
  EXPECT_EQ(p.gpsNoiseVec, Eigen::Vector3d(0.1, 0.2, 0.3));
  EXPECT_EQ(p.gpsAntennaPosVec, Eigen::Vector3d(0.05, -0.1, 0.2));
  EXPECT_FLOAT_EQ(p.gps_loop_relative_position_distance, 20.0f);
  // Every descriptor setting replaces its constructor value.
  const LoopDescriptorConfig& d = p.loop_descriptor_config;
  EXPECT_DOUBLE_EQ(d.ds_size, 0.25);
  EXPECT_EQ(d.maximum_corner_num, 100);
  EXPECT_DOUBLE_EQ(d.plane_merge_dis_thre, 0.02);
  EXPECT_EQ(d.voxel_init_num, 12);
  EXPECT_EQ(d.descriptor_near_num, 15);
  EXPECT_EQ(d.skip_near_num, 40);
  EXPECT_DOUBLE_EQ(d.dis_threshold, 0.4);
  EXPECT_DOUBLE_EQ(p.filter_size_ikdtree, 0.2);
}

TEST(ParamServerBackEnd, ControlFilePathForms) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // An empty value and a tilde are both YAML null and arrive as the text null. A list or a mapping
  // cannot become a string and falls back to an empty path. The load succeeds in each of these
  // cases.
  const Case cases[] = {
      {"", "null"},
      {"~", "null"},
      {"[a, b]", ""},
      {"{a: 1}", ""},
      {"/data/cp.xlsx", "/data/cp.xlsx"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ProfileText profile = complete_profile();
    profile.set("Control_points", "ControlFilePath", c.value);
    ParamServer p;
    ASSERT_TRUE(load_quiet(p, dir, profile)) << c.value;
    EXPECT_EQ(p.ControlFilePath, c.expected) << c.value;
  }
}

TEST(ParamServerBackEnd, RequiredBackEndKeysFail) {
  // The edit breaks one entry of a complete profile, and the check then looks at the object after
  // the failed load.
  struct Case {
    const char* name;
    std::function<void(ProfileText&)> edit;
    std::function<void(const ParamServer&)> check;
  };
  // A failed load is not rolled back: what was read before the bad entry stays, and what comes
  // later keeps its constructor value. The checks therefore fix the order in which the sections
  // are read, and moving a section in the loader can break them.
  const Case cases[] = {
      {"no ripples_up_sample section", [](ProfileText& p) { p.remove_section("ripples_up_sample"); },
       [](const ParamServer& p) {
         EXPECT_DOUBLE_EQ(p.dur2_sq, 1600.0) << "sections before stay filled";
         EXPECT_EQ(p.ba_times, 3);
         EXPECT_DOUBLE_EQ(p.step_up_sample, 0.0);
       }},
      {"missing loop_closure key", [](ProfileText& p) { p.remove("loop_closure", "near_distance"); },
       [](const ParamServer& p) {
         EXPECT_EQ(p.local_cloud_size, 50);
         EXPECT_EQ(p.ivox_options.nearby_type, 1) << "derived only after the loop-closure keys";
       }},
      {"missing descriptor key", [](ProfileText& p) { p.remove("loop_closure", "dis_threshold"); },
       [](const ParamServer& p) { EXPECT_DOUBLE_EQ(p.loop_descriptor_config.normal_threshold, 0.2); }},
      {"gnss flag not a bool", [](ProfileText& p) { p.set("gnss", "gpsEnableFlag", "sometimes"); },
       [](const ParamServer& p) { EXPECT_FALSE(p.gpsEnableFlag); }},
      {"short gpsNoise", [](ProfileText& p) { p.set("gnss", "gpsNoise", "[0.1]"); },
       [](const ParamServer& p) { EXPECT_TRUE(p.gpsNoise.empty()); }},
      {"missing band key", [](ProfileText& p) { p.remove("dynamic_params", "dur3_dynamic_plane_thr"); },
       [](const ParamServer& p) {
         // The bands are filled one after another, so band 2 is complete when the missing key of
         // band 3 stops the load, and the square for band 3 stays 0.
         EXPECT_DOUBLE_EQ(p.dur2_sq, 1600.0);
         EXPECT_DOUBLE_EQ(p.dur3_sq, 0.0);
       }},
      {"scalar match_limit_param", [](ProfileText& p) { p.make_scalar("match_limit_param", "3"); },
       [](const ParamServer& p) { EXPECT_DOUBLE_EQ(p.sq_th_matched_point_and_near_dis, 0.0); }},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    ProfileText profile = complete_profile();
    c.edit(profile);
    ParamServer p;
    // Must exist before the load, or the error line would be missed.
    LogCapture log;
    // Starts as true so that an exception, which leaves it unassigned, also fails the check for
    // false.
    bool ok = true;
    EXPECT_NO_THROW(ok = load_quiet(p, dir, profile)) << c.name;
    EXPECT_FALSE(ok) << c.name;
    // Exactly one line naming the loader is expected, so an error must not be reported again at an
    // outer level.
    EXPECT_EQ(log.count("load_yaml_params"), 1) << c.name;
    c.check(p);
  }
}

// Runs each calibration file against known start values, so that both a wrong change and a missing
// one show up.
TEST(CalibParams, CaseTable) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    // Refers to the caller's matrix, filled from T_m_l; the next field refers to the stored
    // extrinsic, filled from T_i_l.
    bool transform_changes;
    bool extrinsic_changes;
    bool logs;
  };
  const std::string m16 = "[1, 0, 0, 0.1, 0, 0, -1, 0.2, 0, 1, 0, 0.3, 0, 0, 0, 1]";
  // Four surplus values follow the sixteen; they must be ignored and not treated as an error.
  const std::string m20 = "[1, 0, 0, 0.1, 0, 0, -1, 0.2, 0, 1, 0, 0.3, 0, 0, 0, 1, 5, 5, 5, 5]";
  // Three rows of four, each with three rotation values and then one translation value. The first
  // row 0, -1, 0, 0.5 gives the first rotation row and 0.5 as x translation.
  const std::string i12 = "[0, -1, 0, 0.5, 1, 0, 0, 0.6, 0, 0, 1, 0.7]";
  const std::string i16 = "[0, -1, 0, 0.5, 1, 0, 0, 0.6, 0, 0, 1, 0.7, 9, 9, 9, 9]";
  // The table below keeps pointers into these strings, so the array must outlive it. Entries are
  // linked by index, so inserting one shifts the rows after it.
  const std::string files[] = {
      "T_m_l: {calibrated: false, data: " + m16 + "}\nT_i_l: {calibrated: true, data: " + i12 + "}\n",
      "T_m_l: {calibrated: true, data: " + m16 + "}\n",
      "T_m_l: {calibrated: true, data: " + m16 + "}\nT_i_l: {calibrated: true, data: " + i12 + "}\n",
      "T_m_l: {calibrated: yes, data: " + m20 + "}\nT_i_l: {calibrated: On, data: " + i16 + "}\n",
      "T_m_l: {calibrated: True, data: " + m16 + "}\nT_i_l: {calibrated: false, data: " + i12 + "}\n",
      "T_m_l: {calibrated: maybe, data: " + m16 + "}\n",
      "T_m_l: {calibrated: true}\n",
      "T_m_l: {calibrated: true, data: [1, a, 0]}\n",
      "T_m_l: {calibrated: true, data: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0]}\n",
      "T_m_l: {calibrated: true, data: " + m16 + "}\nT_i_l: {calibrated: true, data: [1, 2]}\n",
      "T_m_l: {calibrated: true, data: " + m16 + "}\nT_i_l: {calibrated: true, data: {a: 1}}\n",
      "T_m_l: [1, 2\n",
      "just a line of text\n",
      "T_m_l: 5\n",
  };
  // T_i_l counts only if T_m_l is calibrated. A missing or uncalibrated T_i_l still lets the motor
  // transform through, but a calibrated one with bad data blocks both, so neither result may be
  // written before all data has been checked. Bad data under a true flag is logged once. A flag
  // that does not convert, a broken document or a missing file is passed over silently.
  const Case cases[] = {
      {"motor not calibrated", files[0].c_str(), false, false, false},
      {"imu entry missing", files[1].c_str(), true, false, false},
      {"both calibrated", files[2].c_str(), true, true, false},
      {"longer lists and word forms", files[3].c_str(), true, true, false},
      {"imu not calibrated", files[4].c_str(), true, false, false},
      {"unconvertible flag", files[5].c_str(), false, false, false},
      {"calibrated without data", files[6].c_str(), false, false, true},
      {"data does not convert", files[7].c_str(), false, false, true},
      {"data too short", files[8].c_str(), false, false, true},
      {"imu data too short", files[9].c_str(), false, false, true},
      {"imu data a mapping", files[10].c_str(), false, false, true},
      {"not YAML", files[11].c_str(), false, false, false},
      {"plain scalar document", files[12].c_str(), false, false, false},
      {"entry not a mapping", files[13].c_str(), false, false, false},
      {"missing file", nullptr, false, false, false},
  };
  Eigen::Matrix4d motor_expected;
  // Eigen fills the matrix row by row here, the same order as the list in the file.
  motor_expected << 1, 0, 0, 0.1, 0, 0, -1, 0.2, 0, 1, 0, 0.3, 0, 0, 0, 1;
  for (const auto& c : cases) {
    ScratchDir dir;
    // Without text only the path is formed and nothing is written, which gives the missing-file
    // case.
    const std::string path = c.text ? dir.write("calib_params.yaml", c.text) : dir.file("calib_params.yaml");
    ParamServer p;
    // Start values that differ from those in the files, as does the constant 7 in the matrix
    // below, so an untouched result can be told from a written one.
    p.extrinsic_T = {1, 2, 3};
    p.extrinsic_R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Eigen::Matrix4d transform = Eigen::Matrix4d::Constant(7.0);
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(p.load_calib_params(path, transform)) << c.name;
    // Problems go to the log and not to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    if (c.transform_changes)
      EXPECT_EQ(transform, motor_expected) << c.name;
    else
      EXPECT_EQ(transform, Eigen::Matrix4d::Constant(7.0)) << c.name;
    if (c.extrinsic_changes) {
      // The translation is the fourth value of each row, at positions 3, 7 and 11 of the list; the
      // other nine form the rotation row by row.
      EXPECT_EQ(p.extrinsic_T, (std::vector<double>{0.5, 0.6, 0.7})) << c.name;
      EXPECT_EQ(p.extrinsic_R, (std::vector<double>{0, -1, 0, 1, 0, 0, 0, 0, 1})) << c.name;
    } else {
      EXPECT_EQ(p.extrinsic_T, (std::vector<double>{1, 2, 3})) << c.name;
      EXPECT_EQ(p.extrinsic_R, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1})) << c.name;
    }
    EXPECT_EQ(log.lines().size(), c.logs ? 1u : 0u) << c.name << ": " << log.text();
  }
}
