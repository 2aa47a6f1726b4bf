// The product check: which recordings each model accepts, what it logs when
// it refuses one, and what it hands to the model's reader.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "K7RecordingTestSupport.h"
#include "ht_zephrin/HtZephrinWriter.h"
#include "qldata_record/Qlslam_header_info.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// expect_outcome() counts all four texts, so a refusal with the wrong message fails just like a
// missing one.
const char* const kRefusals[] = {"Please use M2 data!", "Please use M4 data!", "Please use K7 data!",
                                 "Source data may broken!"};

// Task file naming the temp folder and the recording, as the host writes it.
std::string write_task(const ScratchDir& dir, const std::string& temp, const std::string& recording) {
  // Returns the path of the written task file, which the M2 and M4 checks take as their argument
  // and pass on to the reader.
  return dir.write("task.yaml", "project_tempPath: \"" + temp + "\"\nQLXOrvikK7QlSlamPath: \"" + recording + "\"\n");
}

// Checks the outcome flags and that exactly the expected refusal (or none) was logged.
void expect_outcome(const MappingProcess& run, const std::atomic<bool>& ok_flag, const LogCapture& log,
                    const std::string& refusal) {
  // An empty refusal stands for an accepted recording. On a refusal three flags move together: the
  // model's ok flag falls, while source_error and stop_flag rise.
  const bool refused = !refusal.empty();
  EXPECT_EQ(ok_flag.load(), !refused);
  EXPECT_EQ(run.source_error.load(), refused);
  EXPECT_EQ(run.stop_flag.load(), refused);
  // The comparison with a std::string compares text, not addresses. For "Please use M4 data!" that
  // line must be logged once and the other three not at all; for an empty refusal all four counts
  // must be 0.
  for (const char* message : kRefusals) EXPECT_EQ(log.count(message), message == refusal ? 1 : 0) << message;
}

}  // namespace

// The limit is inclusive: 100 sources pass and 101 are refused. Unlike the other two models, a
// missing recording is accepted here, because it reads as 0 sources.
TEST(ProductCheck, M2AcceptsUpToOneHundredSourcesAndHandsItsQueues) {
  struct Case {
    const char* what;
    int source_count;  // -1: no recording
    const char* refusal;
  };
  const Case cases[] = {
      {"100 sources", 100, ""},
      {"101 sources", 101, "Please use M2 data!"},
      {"11 sources", 11, ""},
      {"missing recording reads as 0 sources", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    // With -1 no file is written, but the task still names its path.
    if (c.source_count >= 0) {
      ql::qldata_record::Qlslam_header_info header;
      header.source_data_num = static_cast<std::uint32_t>(c.source_count);
      const auto bytes = header.to_bytes();
      k7_recording::write_bytes(dir.file("site.qlslam"), std::string(bytes.begin(), bytes.end()));
    }
    const std::string task = write_task(dir, temp, dir.file("site.qlslam"));

    LogCapture log;
    MappingProcess run;
    run.product_type = 1;
    run.params.minusImuDelayTime = true;
    // Start from a different type, so that the 1 found after the check must have been set by it.
    run.control_point->setProductType(0);
    // The return value is the product type, whether the recording is accepted or not, so callers
    // have to look at the flags for the outcome.
    EXPECT_EQ(run.check_product_data(task), 1);
    expect_outcome(run, run.m2_ok_flag, log, c.refusal);
    EXPECT_EQ(run.control_point->product_type, 1);  // also after a refusal

    const M2_data_wrapper& m2 = *run.m2_wrapper;
    EXPECT_EQ(m2.task_file_path, task);
    EXPECT_EQ(m2.preprocess, run.preprocess);
    EXPECT_TRUE(m2.minusImuDelayTime);
    // Addresses are compared here, not contents. The reader works directly on the run's queues,
    // mutex and time fields, so it must not be used after the run is gone. These links are set on
    // a refusal as well.
    EXPECT_EQ(m2.lidar_buffer, &run.lidar_scan_queue);
    EXPECT_EQ(m2.scan_time_buffer, &run.scan_time_queue);
    EXPECT_EQ(m2.imu_buffer, &run.imu_queue);
    EXPECT_EQ(m2.motor_buffer, &run.mark_queue);
    EXPECT_EQ(m2.buffer_mutex, &run.buffer_mutex);
    EXPECT_EQ(m2.last_lidar_time, &run.last_lidar_time);
    EXPECT_EQ(m2.last_imu_time, &run.last_imu_time);
    EXPECT_EQ(m2.seconds_gap_from_src_begin, &run.params.seconds_gap_from_src_begin);
    // The flags of the models that were not checked must keep their initial value.
    EXPECT_EQ(run.k7_ok_flag.load(), true);
    EXPECT_EQ(run.m4_ok_flag.load(), true);
  }
}

// A calibrated T_m_l in the job folder wins over the profile; otherwise the transform is built
// from the profile's angles and offsets.
TEST(ProductCheck, M4MountTransformFromProfileUnlessCalibrated) {
  Eigen::Matrix4d calibrated;
  // Eigen fills row by row, the same order as the 16 numbers in the YAML text below.
  calibrated << 0, 0, 1, 0.5,  //
      0, 1, 0, -0.25,          //
      -1, 0, 0, 2,             //
      0, 0, 0, 1;
  // The profile's example: 90 degrees about z and 0.1 m along x.
  Eigen::Matrix4d from_profile = Eigen::Matrix4d::Identity();
  from_profile.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  from_profile(0, 3) = 0.1;

  struct Case {
    const char* what;
    bool device_file;
    const char* calib;  // calib_params.yaml, empty for none
    const Eigen::Matrix4d* expected;
    const char* refusal;
  };
  const std::string calibrated_yaml =
      "T_m_l:\n  calibrated: true\n  data: [0, 0, 1, 0.5, 0, 1, 0, -0.25, -1, 0, 0, 2, 0, 0, 0, 1]\n";
  // The uncalibrated case carries a single number as data. With calibrated false it must be
  // ignored, not read as a 4x4 matrix.
  const Case cases[] = {
      {"device file, no calibration", true, "", &from_profile, ""},
      {"device file, uncalibrated file", true, "T_m_l:\n  calibrated: false\n  data: [1]\n", &from_profile, ""},
      {"device file, calibrated", true, calibrated_yaml.c_str(), &calibrated, ""},
      {"no recording", false, "", &from_profile, "Please use M4 data!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    if (c.device_file) {
      ht_zephrin::HtZephrinWriter writer("M4", "SN1");
      writer.add({"slam_status_log", "s.yaml", {'a', ':', ' ', '1', '\n'}});
      ASSERT_TRUE(writer.write(dir.path() / "site.qlxslam"));
    }
    // The file has to lie in the job folder, which is also the run's project_temp_path, and must
    // be there before the check runs.
    if (*c.calib) dir.write("job/calib_params.yaml", c.calib);
    const std::string task = write_task(dir, temp, dir.file("site.qlxslam"));

    LogCapture log;
    MappingProcess run;
    run.product_type = 3;
    run.project_temp_path = temp;
    // Angles are in degrees: 90 in the third place is the quarter turn about z that from_profile
    // holds.
    run.params.dangle_lidar_motor = {0.0, 0.0, 90.0};
    run.params.dis_lidar_motor = {0.1, 0.0, 0.0};
    EXPECT_EQ(run.check_product_data(task), 3);
    expect_outcome(run, run.m4_ok_flag, log, c.refusal);
    EXPECT_EQ(run.control_point->product_type, 3);

    const M4_data_wrapper& m4 = *run.m4_wrapper;
    // The transform is expected even when the recording is refused. The tolerance leaves room for
    // the rounded degree factor.
    EXPECT_TRUE(m4.motor_mount_transform.isApprox(*c.expected, 1e-6)) << m4.motor_mount_transform;
    EXPECT_EQ(m4.task_file_path, task);
    EXPECT_EQ(m4.preprocess, run.preprocess);
    EXPECT_EQ(m4.lidar_buffer, &run.lidar_scan_queue);
    EXPECT_EQ(m4.motor_buffer, &run.mark_queue);
    EXPECT_EQ(m4.buffer_mutex, &run.buffer_mutex);
    // x goes onto y, then the offset is added (degrees are divided by
    // 57.295779, so a quarter turn is 1.4e-8 rad short).
    if (c.expected == &from_profile) {
      // The fourth component 1 lets the offset apply: (1, 0, 0) turns to (0, 1, 0) and moves to
      // (0.1, 1, 0). The missing 1.4e-8 rad enters x directly, hence its tolerance of 1e-7, but y
      // only by its square, about 1e-16, so 1e-12 is enough there.
      const Eigen::Vector4d x = m4.motor_mount_transform * Eigen::Vector4d(1, 0, 0, 1);
      EXPECT_NEAR(x.x(), 0.1, 1e-7);
      EXPECT_NEAR(x.y(), 1.0, 1e-12);
      EXPECT_NEAR(x.z(), 0.0, 1e-12);
    }
  }
}

// Two refusals must be told apart: a recording that is absent or of a layout not accepted asks for
// K7 data, while one whose parts do not fit the file is reported as broken.
TEST(ProductCheck, K7DecodeResultDecidesAndNamesTheFault) {
  using k7_recording::Part;
  struct Case {
    const char* what;
    const char* file_name;
    std::string bytes;  // empty: no recording
    const char* refusal;
  };
  // The older layout is accepted from version 100 on, so 99 is the first one refused. In the
  // broken case the listing claims 999 bytes for a part that holds 4.
  const Case cases[] = {
      {"current layout", "site.qlxslam", k7_recording::current_layout({{"post_data.lidar.pcap", "pcap"}}), ""},
      {"older layout version 100", "site.qlslam", k7_recording::old_layout(100, "pcap"), ""},
      {"older layout version 99", "site.qlslam", k7_recording::old_layout(99, "pcap"), "Please use K7 data!"},
      {"parts beyond the end", "site.qlxslam",
       k7_recording::current_layout({{"post_data.lidar.pcap", "pcap"}},
                                    "{file_list: [\"post_data.lidar.pcap\"], file_size_list: [999]}"),
       "Source data may broken!"},
      {"no recording", "site.qlxslam", "", "Please use K7 data!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    if (!c.bytes.empty()) k7_recording::write_bytes(dir.file(c.file_name), c.bytes);

    LogCapture log;
    MappingProcess run;
    run.product_type = 0;
    run.project_temp_path = temp;
    // K7 takes the recording and the job folder from the run's own fields; no task.yaml is written
    // in this test, unlike for M2 and M4.
    run.recording_path = dir.file(c.file_name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.check_product_data("task.yaml"), 0);
    testing::internal::GetCapturedStdout();
    expect_outcome(run, run.k7_ok_flag, log, c.refusal);
    EXPECT_EQ(run.k7_wrapper->preprocess, run.preprocess);
    // The part paths are set before the outcome is known, so they are also there after a refusal.
    EXPECT_EQ(run.k7_wrapper->post_data_dir, temp);
    EXPECT_EQ(run.k7_wrapper->lidar_pcap_path, temp + "post_data.lidar.pcap");
  }
}

// Both conditions are needed: the switch in the parameters and a calibration in the recording.
// Lacking either, the profile's rotation stays and the recording is still accepted.
TEST(ProductCheck, K7ExternalImuRotationReplacesTheProfileOnlyWhenSwitchedOn) {
  using k7_recording::Part;
  const std::vector<double> profile_r = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Nine numbers by rows. This matrix differs from its transpose, so mixing up rows and columns
  // would be noticed.
  const std::vector<double> quarter_turn = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    bool switch_on;
    bool calibration_in_recording;
    bool applied;
  };
  const Case cases[] = {
      {"switch on, calibration carried", true, true, true},
      {"switch off, calibration carried", false, true, false},
      {"switch on, no calibration", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    std::vector<Part> parts = {{"post_data.lidar.pcap", "pcap"}};
    if (c.calibration_in_recording) parts.push_back({"imu_calibration.txt", "0 -1 0\n1 0 0\n0 0 1\n"});
    k7_recording::write_bytes(dir.file("site.qlxslam"), k7_recording::current_layout(parts));

    LogCapture log;
    MappingProcess run;
    run.product_type = 0;
    run.project_temp_path = temp;
    run.recording_path = dir.file("site.qlxslam");
    run.params.extrinsic_R = profile_r;
    run.params.use_external_imu_extrin_R = c.switch_on;
    // Starting from the opposite value makes a forgotten write visible: where the rotation is not
    // applied the flag starts true and must come back false.
    run.params.external_imu_extrin_R_applied = !c.applied;  // must be written either way
    testing::internal::CaptureStdout();
    run.check_product_data("task.yaml");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run.k7_ok_flag);
    // The recorded rotation replaces the profile's value in the parameters themselves, so later
    // users of extrinsic_R see the new one.
    EXPECT_EQ(run.params.extrinsic_R, c.applied ? quarter_turn : profile_r);
    EXPECT_EQ(run.params.external_imu_extrin_R_applied, c.applied);
    EXPECT_EQ(log.count("Using external IMU extrinsic rotation"), c.applied ? 1 : 0);
    if (c.applied) {
      // The matrix must follow the message row by row. The padding is Eigen's default output,
      // where each column is as wide as the widest entry, here "-1".
      EXPECT_NE(log.text().find("Using external IMU extrinsic rotation\n 0 -1  0\n 1  0  0\n 0  0  1"),
                std::string::npos)
          << log.text();
    }
  }
}

// Type 2 is none of the three handled types 0, 1 and 3. It is returned as it is, without an error,
// a log line or a stop, so the caller cannot tell it from the flags.
TEST(ProductCheck, UnknownProductTypeDispatchesNothing) {
  MappingProcess run;
  // Opened after the run is built, so the text checked at the end holds nothing from construction.
  LogCapture log;
  run.product_type = 2;
  run.project_temp_path = "/nonexistent/";
  run.recording_path = "/nonexistent/site.qlxslam";
  // A 7 that survives shows that the type is passed to the control point only for the handled
  // models.
  run.control_point->setProductType(7);
  EXPECT_EQ(run.check_product_data("/nonexistent/task.yaml"), 2);
  EXPECT_TRUE(run.m2_ok_flag);
  EXPECT_TRUE(run.m4_ok_flag);
  EXPECT_TRUE(run.k7_ok_flag);
  EXPECT_FALSE(run.source_error);
  EXPECT_FALSE(run.stop_flag);
  EXPECT_EQ(run.control_point->product_type, 7);
  EXPECT_TRUE(run.m2_wrapper->task_file_path.empty());
  // Readers start without queues; a null pointer here means that the hand-over was skipped.
  EXPECT_EQ(run.m2_wrapper->lidar_buffer, nullptr);
  EXPECT_TRUE(run.m4_wrapper->task_file_path.empty());
  EXPECT_TRUE(run.k7_wrapper->post_data_dir.empty());
  EXPECT_EQ(run.k7_wrapper->preprocess, nullptr);
  EXPECT_TRUE(log.text().empty()) << log.text();
}
