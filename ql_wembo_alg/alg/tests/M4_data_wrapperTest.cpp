// Frame conversion into the motor frame, recording resolution through the
// device data file, and the early end of the M4 source thread.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "ht_zephrin/HtZephrin.h"
#include "ht_zephrin/HtZephrinWriter.h"
#include "wembo_refine/M4_data_wrapper.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Ring and intensity have defaults because most tests look only at position and time.
PointXYZIT frame_point(float x, float y, float z, double t, std::uint16_t ring = 0, float intensity = 5.0f) {
  PointXYZIT p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  p.timestamp = t;
  p.ring = ring;
  return p;
}

// Sets width to the number of points and height to 1, the PCL form of an unorganised cloud.
// Appending to `points` directly does not update them.
pcl::PointCloud<PointXYZIT> frame_of(std::initializer_list<PointXYZIT> points) {
  pcl::PointCloud<PointXYZIT> f;
  for (const auto& p : points) f.points.push_back(p);
  f.width = static_cast<std::uint32_t>(f.points.size());
  f.height = 1;
  return f;
}

}  // namespace

TEST(ConvertFrameWithMotorAngle, AngleInterpolationCrossesZeroTheShortWay) {
  // A point on the x axis turned by angle a about y lands at (cos a, 0, -sin a).
  struct Case {
    // The motor turns from from_deg at 1 s to to_deg at 2 s. The point is taken at 1.5 s, so
    // expected_deg is the middle of the shorter way round.
    double from_deg, to_deg, expected_deg;
  };
  // From 350 to 10 the short way is 20 degrees through zero, with its middle at 0. A plain average
  // would give 180 and put the point at x = -1 instead of 1.
  const Case cases[] = {{350.0, 10.0, 0.0}, {10.0, 350.0, 0.0}, {0.0, 90.0, 45.0}, {340.0, 350.0, 345.0}, {90.0, 0.0, 45.0}};
  for (const auto& c : cases) {
    std::deque<MarkInfo> motor{{"", 1.0, c.from_deg}, {"", 2.0, c.to_deg}};
    const auto out =
        convert_frame_with_motor_angle(frame_of({frame_point(1, 0, 0, 1.5)}), motor, Eigen::Matrix4d::Identity());
    ASSERT_EQ(out.size(), 1u) << c.from_deg << " -> " << c.to_deg;
    // Comparing cosine and sine rather than the angle lets 0 and 360 degrees count as equal.
    const double a = c.expected_deg * M_PI / 180.0;
    EXPECT_NEAR(out.points[0].x, std::cos(a), 1e-5) << c.from_deg << " -> " << c.to_deg;
    EXPECT_NEAR(out.points[0].z, -std::sin(a), 1e-5) << c.from_deg << " -> " << c.to_deg;
  }
}

TEST(ConvertFrameWithMotorAngle, QuarterTurnMountAndTimeOrder) {
  // The angle is 90 at every record, so interpolation has no influence and only the turn and the
  // order are tested.
  std::deque<MarkInfo> motor{{"", 0.0, 90.0}, {"", 1.0, 90.0}, {"", 2.0, 90.0}};
  // Out of time order on input; sorted on output with ring and time kept.
  auto frame = frame_of({frame_point(1, 2, 3, 1.5, 7, 9.0f), frame_point(4, 5, 6, 0.5, 3, 8.0f)});
  // A new cloud has is_dense set to true, so false on the output shows that the flag was carried
  // over from the input.
  frame.is_dense = false;
  auto out = convert_frame_with_motor_angle(frame, motor, Eigen::Matrix4d::Identity());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out.width, 2u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_FALSE(out.is_dense);
  // (x, y, z) -> (z, y, -x)
  EXPECT_NEAR(out.points[0].x, 6, 1e-5);
  EXPECT_NEAR(out.points[0].y, 5, 1e-5);
  EXPECT_NEAR(out.points[0].z, -4, 1e-5);
  // This is the point given second, at 0.5 s. Its ring, time and intensity must move with it when
  // the points are sorted: (4, 5, 6) becomes (6, 5, -4).
  EXPECT_EQ(out.points[0].ring, 3);
  EXPECT_EQ(out.points[0].timestamp, 0.5);
  EXPECT_EQ(out.points[0].intensity, 8.0f);
  EXPECT_NEAR(out.points[1].x, 3, 1e-5);
  EXPECT_NEAR(out.points[1].z, -1, 1e-5);

  // The mount transform comes first: a shift of +1 in x, then the turn.
  Eigen::Matrix4d mount = Eigen::Matrix4d::Identity();
  // The point (1, 2, 3) shifts to (2, 2, 3) and turns to (3, 2, -2). In the opposite order the
  // turn would give (3, 2, -1) and the shift (4, 2, -1), so x and z both tell the orders apart.
  mount(0, 3) = 1.0;
  out = convert_frame_with_motor_angle(frame_of({frame_point(1, 2, 3, 0.5)}), motor, mount);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out.points[0].x, 3, 1e-5);
  EXPECT_NEAR(out.points[0].z, -2, 1e-5);
}

TEST(ConvertFrameWithMotorAngle, FrameOutsideTheMotorSpanConvertsToNothing) {
  // The records cover 1 s to 3 s, and the cases below place points just outside and exactly on
  // those ends.
  const std::deque<MarkInfo> motor{{"", 1.0, 0.0}, {"", 2.0, 10.0}, {"", 3.0, 20.0}};
  struct Case {
    const char* what;
    pcl::PointCloud<PointXYZIT> frame;
    std::deque<MarkInfo> motor;
  };
  // In the first two cases one point is 0.01 s outside the span while the other is inside. The
  // whole frame is dropped, not just the point without an angle. An empty motor queue or an empty
  // frame must also give an empty cloud.
  const Case cases[] = {
      {"last point after the last record", frame_of({frame_point(1, 0, 0, 2.0), frame_point(1, 0, 0, 3.01)}), motor},
      {"first point before the first record", frame_of({frame_point(1, 0, 0, 0.99), frame_point(1, 0, 0, 2.0)}),
       motor},
      {"no motor records", frame_of({frame_point(1, 0, 0, 1.5)}), {}},
      {"empty frame", frame_of({}), motor},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(convert_frame_with_motor_angle(c.frame, c.motor, Eigen::Matrix4d::Identity()).empty()) << c.what;
  }
  // The span's two ends themselves are inside.
  EXPECT_EQ(convert_frame_with_motor_angle(frame_of({frame_point(1, 0, 0, 1.0), frame_point(1, 0, 0, 3.0)}), motor,
                                           Eigen::Matrix4d::Identity())
                .size(),
            2u);
}

TEST(M4SourceData, TaskNamingQlslamOpensTheQlxslamDeviceFile) {
  LogCapture log;
  ScratchDir dir;
  // The closing slash matters because file names are appended directly to the temp path.
  const std::string temp = dir.file("job") + "/";
  fs::create_directories(temp);
  ht_zephrin::HtZephrinWriter writer("M4", "SN1");
  // One small entry is enough for prepare_source_data to return 1 below; with no device file it
  // returns 0.
  writer.add({"slam_status_log", "s.yaml", {'a', ':', ' ', '1', '\n'}});
  ASSERT_TRUE(writer.write(dir.path() / "site.qlxslam"));

  // Only site.qlxslam exists on disk. A task that names site.qlslam must still end up there, and
  // one that names site.qlxslam must not be changed.
  for (const std::string& named : {std::string("site.qlslam"), std::string("site.qlxslam")}) {
    const std::string task =
        dir.write("task.yaml", "project_tempPath: \"" + temp + "\"\nQLXOrvikK7QlSlamPath: \"" + dir.file(named) + "\"\n");
    M4_data_wrapper w;
    w.task_file_path = task;
    EXPECT_EQ(w.prepare_source_data(), 1) << named;
    ASSERT_NE(w.device_data, nullptr);
    EXPECT_TRUE(w.device_data->opened);
    const auto paths = w.resolve_source_paths(task);
    EXPECT_EQ(M4_data_wrapper::resolve_recording(paths), dir.file("site.qlxslam")) << named;
    // reset() must let go of the device data, so that the pointer is null afterwards.
    w.reset();
    EXPECT_EQ(w.device_data, nullptr);
  }
  // Neither file: the bare name is tried and the source count decides.
  const std::string task =
      dir.write("task.yaml", "project_tempPath: \"" + temp + "\"\nQLXOrvikK7QlSlamPath: \"" + dir.file("none.qlslam") + "\"\n");
  M4_data_wrapper w;
  w.task_file_path = task;
  EXPECT_EQ(w.prepare_source_data(), 0);
  // device_data is dereferenced here, so the object has to exist even when no file could be
  // opened; `opened` tells the difference.
  EXPECT_FALSE(w.device_data->opened);
}

TEST(M4SourceData, MissingMotorFileEndsTheSourceThreadAndTellsTheRun) {
  LogCapture log;
  ScratchDir dir;
  const std::string temp = dir.path().u8string() + "/";
  // The IMU file is complete and only the motor file is absent, so the early end comes from the
  // motor step, after the IMU records were queued.
  dir.write("post_data.imudata.txt",
            "1.00 0 0 0 1 0 0 0 0 0 9.8\n1.01 0 0 0 1 0 0 0 0 0 9.8\n1.02 0 0 0 1 0 0 0 0 0 9.8\n");
  M4_data_wrapper w;
  M4_data_wrapper::ScanQueue scans;
  std::deque<double> times;
  M4_data_wrapper::ImuQueue imu;
  M4_data_wrapper::MarkQueue motor;
  std::mutex mutex;
  double last_lidar = 0, last_imu = 0, gap = 0;
  // The wrapper is given the addresses of these local variables, so they have to stay alive for as
  // long as it works on them.
  w.set_shared_buffers(&scans, &times, &imu, &motor, &mutex, &last_lidar, &last_imu, &gap,
                       Eigen::Matrix4d::Identity());
  w.imu_file_path = temp + "post_data.imudata.txt";
  w.motor_file_path = temp + "loop_markinfo.txt";
  // Starts as true so that the false found after the call is known to come from the missing motor
  // file.
  w.motor_running.store(true);
  w.status_ready.store(true);
  // Called directly rather than on a thread of its own, so it has finished when the checks run and
  // they need no lock.
  w.alg_get_src_data();
  EXPECT_EQ(imu.size(), 3u);
  EXPECT_TRUE(scans.empty());
  EXPECT_FALSE(w.motor_running.load());
  // Both flags have to be set on this early exit, because they tell the rest of the run that no
  // scan is coming and that loading is over.
  EXPECT_TRUE(w.no_scan_will_come.load());
  EXPECT_TRUE(w.flag_all_valid_pcd_has_load_finish.load());
  EXPECT_EQ(log.count("miss post_motor_data: " + w.motor_file_path), 1);
}

TEST(M4SourceData, MotorRecordLogsItsSizeOnlyFrom2000Records) {
  ScratchDir dir;
  for (int n : {1999, 2000}) {
    // A new capture for each size keeps the two log counts apart.
    LogCapture log;
    std::string text;
    for (int i = 0; i < n; ++i) text += std::to_string(i * 0.001) + " " + std::to_string(i % 360) + "\n";
    const std::string path = dir.write("loop_markinfo.txt", text);
    M4_data_wrapper w;
    w.motor_running.store(true);
    M4_data_wrapper::MarkQueue motor;
    w.read_motor_data(path, motor);
    // All records are queued in both cases; the limit affects only the flag and the log line.
    EXPECT_EQ(motor.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(w.motor_running.load(), n >= 2000);
    // Unlike the M2 reader, which logs the size of a two-record file, this one stays silent below
    // 2000 records.
    EXPECT_EQ(log.count("motor_buffer = "), n >= 2000 ? 1 : 0);
  }
}
