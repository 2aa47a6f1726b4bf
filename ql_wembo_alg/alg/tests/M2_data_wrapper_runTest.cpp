// The M2 source reader end to end: a small generated recording (synthetic
// LiDAR capture, IMU, motor and status sections) is split, read and fed into
// the run object's queues by the two reader threads.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_test/WaitUntil.h"
#include "qldata_record/Qlslam_header_info.h"
#include "run/MappingProcess.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Bytes are copied unchanged in binary mode. A file that can't be opened gives an empty string and
// no error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The defaults describe a recording that decodes. Each test changes just the fields it is about.
struct RecordingSpec {
  std::uint32_t source_count = 11;
  int frames = 6;
  int imu_records = 50;
  int motor_pairs = 2000;  // 0: no motor section
  std::string status = "lidar_type: XT16\nmotor_status: 1\nmotor_version: 1\n";
};

// Writes <folder>/site.qlslam and returns the number of frames in its capture.
int write_recording(const ScratchDir& dir, const std::string& folder, const RecordingSpec& spec) {
  ql::lidar::testkit::XtScene scene;
  scene.frames = spec.frames;
  ql::lidar::testkit::XtSceneFrames frames;
  std::string error;
  const std::string capture = dir.file("capture.pcap");
  // EXPECT rather than ASSERT, because ASSERT_* returns without a value and can't be used in a
  // function that returns int. A failed capture is recorded and the writing goes on.
  EXPECT_TRUE(ql::lidar::testkit::writeXtCapture(capture, scene, &frames, &error)) << error;

  std::string imu;
  for (int i = 0; i < spec.imu_records; ++i) {
    char line[160];
    // Records are 5 ms apart, so four decimals keep the times exact. The last column rises by one
    // every ten records: 50 records run from 9 to 13.
    std::snprintf(line, sizeof(line), "%.4f 0 0 0 1 0.01 0.02 0.03 0.1 0.2 %d\n", 1797465600.0 + 0.005 * i,
                  9 + (i / 10));
    imu += line;
  }
  std::string motor;
  // The angle stays at 45.5 throughout, so a test can tell from one value whether it was passed on
  // as read or turned into 360 - 45.5.
  for (int i = 0; i < spec.motor_pairs; ++i) motor += std::to_string(0.001 * i) + " 45.5\n";

  // Sections in file order: LiDAR, IMU, GNSS, raw IMU log, correction, marks,
  // loop marks (motor), base time, status, video times, RTK-IMU.
  const std::string sections[11] = {read_all(capture), imu, "", "", "", "", motor, "", spec.status, "", ""};
  // Sections carry no separators, so each length must equal the bytes written for it below. The
  // sections whose length is not set here are the empty ones.
  ql::qldata_record::Qlslam_header_info h;
  // The count comes from the spec while all eleven sections are still written, so a test can make
  // the header disagree with the contents.
  h.source_data_num = spec.source_count;
  h.lidar_data_len_in_byte = sections[0].size();
  h.imu_data_len_in_byte = sections[1].size();
  h.loop_mark_info_len_in_byte = static_cast<std::uint32_t>(sections[6].size());
  // The length field has 16 bits, so a status text of 65536 bytes or more would wrap.
  h.slam_status_yaml_len_in_byte = static_cast<std::uint16_t>(sections[8].size());
  const auto bytes = h.to_bytes();
  fs::create_directories(folder);
  // The folder is joined as it stands and must end in a slash. The stream closes on return, so the
  // file is complete before a reader opens it.
  std::ofstream out(folder + "site.qlslam", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  for (const auto& s : sections) out.write(s.data(), static_cast<std::streamsize>(s.size()));
  // Tests derive the expected scan count from the frames really generated, not from the number
  // asked for.
  return static_cast<int>(frames.size());
}

// A run object whose M2 reader is wired to its queues as the product dispatch does it.
struct M2Run {
  // Must stay declared before w: members are initialised in this order, and w is a reference to an
  // object reached through run.
  MappingProcess run;
  M2_data_wrapper& w;
  std::string temp;

  explicit M2Run(const ScratchDir& dir) : w(*run.m2_wrapper) {
    temp = dir.file("temp") + "/";
    fs::create_directories(temp);
    // The four backslashes put two into the file, which a double-quoted YAML string reads as one,
    // so the recording's path reaches the reader with a backslash before the file name.
    const std::string task = dir.write("mapconfig.yaml", "project_tempPath: \"" + temp +
                                                             "\"\nQLXOrvikK7QlSlamPath: \"" + dir.file("rec") +
                                                             "\\\\site.qlslam\"\n");
    w.reset();
    w.task_file_path = task;
    w.preprocess = run.preprocess;
    w.minusImuDelayTime = false;
    // The wrapper receives addresses of members of run, so the reader threads have to be joined
    // before this object goes away. run_readers does that on both of its paths.
    w.set_shared_buffers(&run.lidar_scan_queue, &run.scan_time_queue, &run.imu_queue, &run.mark_queue,
                         &run.buffer_mutex, &run.last_lidar_time, &run.last_imu_time,
                         &run.params.seconds_gap_from_src_begin);
  }

  // Starts both reader threads as the run driver does and joins them once the
  // feed has ended (bounded wait).
  bool run_readers() {
    std::thread parser = run.start_reader_thread([this] { w.dataParserThread(); });
    std::thread source = run.start_reader_thread([this] { w.alg_get_src_data(); });
    const bool ended =
        ql_test::waitUntil([this] { return w.flag_all_valid_pcd_has_load_finish.load(); }, std::chrono::seconds(60));
    // On a timeout the readers are told to stop first, as the joins below would otherwise wait on
    // threads that may still be working.
    if (!ended) w.exit_flag_to_sdk(true);
    source.join();
    parser.join();
    // Success also needs the count of running readers back at zero, so a thread that ends without
    // being signed off fails the test.
    return ended && run.running_reader_threads() == 0;
  }
};

}  // namespace

TEST(M2DataWrapperRun, GeneratedRecordingFillsTheRunQueues) {
  ScratchDir dir;
  const int frames = write_recording(dir, dir.file("rec") + "/", RecordingSpec());
  // At least three frames give two scans, so the check for rising scan times compares at least one
  // pair.
  ASSERT_GE(frames, 3);
  LogCapture log;
  // This is a global shared by the tests in the process. Clearing it makes the check further down
  // depend on this run's first scan.
  lidar_base_time = 0.0;
  M2Run r(dir);
  EXPECT_EQ(r.w.check_source_data(), 11);
  ASSERT_TRUE(r.run_readers());

  EXPECT_TRUE(r.w.status_ready.load());
  EXPECT_TRUE(r.w.pcap_converted.load());
  EXPECT_FALSE(r.w.imu_failed.load());
  EXPECT_TRUE(r.w.motor_running.load());
  EXPECT_EQ(r.w.scan_lines.load(), 16u);
  EXPECT_EQ(r.w.motor_version, 1u);
  EXPECT_EQ(r.w.imu_sample_count.load(), 50u);
  EXPECT_EQ(r.run.imu_queue.size(), 50u);
  EXPECT_EQ(r.run.mark_queue.size(), 2000u);
  EXPECT_DOUBLE_EQ(r.run.mark_queue.front().value, 45.5);
  // Record 49 is the last of 50, 0.245 s after the first. Doubles of this size are about 2.4e-7
  // apart, so 1e-6 is a tolerance they can meet.
  EXPECT_NEAR(r.run.last_imu_time, 1797465600.0 + 0.005 * 49, 1e-6);
  // Every frame but the first becomes a scan.
  ASSERT_EQ(r.run.lidar_scan_queue.size(), static_cast<std::size_t>(frames - 1));
  ASSERT_EQ(r.run.scan_time_queue.size(), r.run.lidar_scan_queue.size());
  for (std::size_t i = 1; i < r.run.scan_time_queue.size(); ++i)
    EXPECT_GT(r.run.scan_time_queue[i], r.run.scan_time_queue[i - 1]);
  EXPECT_GT(r.run.lidar_scan_queue.front()->size(), 100u);
  EXPECT_EQ(r.run.last_lidar_time, r.run.scan_time_queue.back());
  // The base time is the first scan's time cut to whole seconds.
  EXPECT_EQ(lidar_base_time.load(), std::trunc(r.run.scan_time_queue.front()));
  EXPECT_FALSE(fs::exists(r.temp + "post_data.lidar.pcap")) << "the capture is removed after conversion";
  EXPECT_EQ(log.count("read_lidar_data done"), 1);
  EXPECT_EQ(log.count("default_correction_filename: "), 1);

  // run_readers did not ask for a stop, since the feed ended in time, so this call accounts for
  // the single log line.
  r.w.exit_flag_to_sdk(true);
  EXPECT_EQ(log.count("M2_data_wrapper qlslam_data_tool.stopAdvace"), 1);
}

TEST(M2DataWrapperRun, MissingMotorFileIsReportedAndTheRunGoesOn) {
  ScratchDir dir;
  RecordingSpec spec;
  spec.motor_pairs = 0;
  const int frames = write_recording(dir, dir.file("rec") + "/", spec);
  LogCapture log;
  M2Run r(dir);
  // Switched on beforehand to show that a run without motor data turns it off again and logs no
  // delay.
  r.w.minusImuDelayTime = true;
  ASSERT_TRUE(r.run_readers());
  EXPECT_EQ(log.count("miss post_motor_data: " + r.temp + "loop_markinfo.txt"), 1);
  EXPECT_EQ(log.count("IMU delay time:"), 0);
  EXPECT_FALSE(r.w.minusImuDelayTime);
  EXPECT_FALSE(r.w.motor_running.load());
  EXPECT_TRUE(r.run.mark_queue.empty());
  EXPECT_EQ(r.run.imu_queue.size(), 50u);
  EXPECT_EQ(r.run.lidar_scan_queue.size(), static_cast<std::size_t>(frames - 1));
  EXPECT_FALSE(r.w.imu_failed.load());
}

TEST(M2DataWrapperRun, CorrectionInTheTempFolderOverridesTheTaskKey) {
  struct Case {
    bool key, temp_file;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    ScratchDir dir;
    RecordingSpec spec;
    spec.frames = 3;
    write_recording(dir, dir.file("rec") + "/", spec);
    LogCapture log;
    M2Run r(dir);
    if (c.key) {
      // The temporary stream closes at the end of the statement, so the added key is on disk
      // before the readers start.
      std::ofstream(r.w.task_file_path, std::ios::app) << "correctionfilepath: /cal/head.csv\n";
    }
    if (c.temp_file) std::ofstream(r.temp + "correction.csv") << "Laser id,Elevation,Azimuth\n";
    ASSERT_TRUE(r.run_readers());
    // The file in the temp folder wins over the task key, and with neither the name is empty. In
    // that last case the text searched for is the bare prefix, so the next check is what rules out
    // a temp path.
    const std::string want = c.temp_file ? r.temp + "correction.csv" : (c.key ? "/cal/head.csv" : "");
    EXPECT_EQ(log.count("default_correction_filename: " + want), 1) << c.key << c.temp_file;
    if (!c.temp_file) EXPECT_EQ(log.count("default_correction_filename: " + r.temp), 0);
  }
}

TEST(M2DataWrapperRun, StatusFileChoosesTheRingCount) {
  struct Case {
    const char* type;
    std::uint32_t lines;
  };
  for (const auto& c : {Case{"XT32", 32}, Case{"XT32_300", 32}, Case{"PandarQT", 16}}) {
    ScratchDir dir;
    RecordingSpec spec;
    spec.frames = 3;
    spec.motor_pairs = 10;
    spec.status = std::string("lidar_type: ") + c.type + "\nmotor_status: 2\nmotor_version: 3\n";
    write_recording(dir, dir.file("rec") + "/", spec);
    M2Run r(dir);
    ASSERT_TRUE(r.run_readers());
    EXPECT_EQ(r.w.scan_lines.load(), c.lines) << c.type;
    EXPECT_EQ(r.w.motor_version, 3u);
    EXPECT_FALSE(r.w.motor_running.load());
    ASSERT_EQ(r.run.mark_queue.size(), 10u);
    // With this status text the angle arrives mirrored, 360 - 45.5 = 314.5, while the default
    // status text leaves it at 45.5. The marks are queued even though motor_running is false.
    EXPECT_DOUBLE_EQ(r.run.mark_queue.front().value, 360.0 - 45.5);
  }
}

TEST(M2DataWrapperRun, UndecodableRecordingSetsImuFailedAndBothThreadsEnd) {
  ScratchDir dir;
  RecordingSpec spec;
  spec.source_count = 1;  // not decodable
  write_recording(dir, dir.file("rec") + "/", spec);
  LogCapture log;
  M2Run r(dir);
  // The finish flag has to be raised on failure too. Without it the wait would run its full 60
  // seconds and this would be false.
  ASSERT_TRUE(r.run_readers());
  EXPECT_TRUE(r.w.imu_failed.load());
  EXPECT_TRUE(r.run.lidar_scan_queue.empty());
  EXPECT_TRUE(r.run.imu_queue.empty());
  EXPECT_EQ(log.count("failed to decode the recording"), 1);
}

TEST(M2DataWrapperRun, MissingOrShortImuFileSetsImuFailedWithoutScans) {
  ScratchDir dir;
  struct Case {
    bool exists;
    const char* log_line;
  };
  // Either there is no IMU file, or it holds two records, which is too few. Both must end the same
  // way.
  for (const auto& c : {Case{false, "miss post_imu_data: "}, Case{true, "imu data num: 2"}}) {
    LogCapture log;
    M2Run r(dir);
    r.w.imu_file_path = dir.file("post_data.imudata.txt");
    r.w.motor_file_path = dir.file("none.txt");
    // Both cases share one scratch folder, so the file is removed before each.
    fs::remove(r.w.imu_file_path);
    if (c.exists) dir.write("post_data.imudata.txt", "1 0 0 0 1 0 0 0 0 0 9\n2 0 0 0 1 0 0 0 0 0 9\n");
    // No parser thread runs here, so the test sets the flag itself and calls the source reader
    // directly on its own thread.
    r.w.status_ready = true;
    r.w.alg_get_src_data();
    EXPECT_TRUE(r.w.imu_failed.load()) << c.log_line;
    EXPECT_TRUE(r.w.flag_all_valid_pcd_has_load_finish.load());
    EXPECT_TRUE(r.run.lidar_scan_queue.empty());
    EXPECT_EQ(log.count(c.log_line), 1);
    EXPECT_EQ(log.count("read_lidar_data begin"), 0);
  }
}
