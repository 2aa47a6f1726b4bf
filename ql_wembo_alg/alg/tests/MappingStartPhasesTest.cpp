// The start-up phases of the mapping loop: the M4 stillness and plane check
// and the M2 motor sweep that gathers one motor turn into the initial map.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "run/Auto_saveMap.h"
#include "run/MappingProcess.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"

using input_test::LogCapture;

namespace {

using ImuQueue = std::deque<std::shared_ptr<ImuSample>>;

// n samples whose channel alternates between +a and -a (mean 0, population
// deviation exactly a); the other channels are constant.
ImuQueue alternating(int n, int channel, float a) {
  // Channels 0 to 2 are the gyro axes, 3 to 5 the acceleration axes. n has to be even for the mean
  // and deviation given above to hold.
  ImuQueue q;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_shared<ImuSample>();
    s->acc = {0.0f, 0.0f, 9.8f};
    const float v = (i % 2 == 0) ? a : -a;
    if (channel < 3) {
      s->gyro[channel] = v;
    } else {
      // Added, not assigned, so channel 5 swings around 9.8 and keeps gravity as its mean.
      s->acc[channel - 3] += v;
    }
    q.push_back(s);
  }
  return q;
}

// The curvature field carries the point's time offset from the scan start in milliseconds. The
// intensity of 7 is a marker that must survive when a point is turned and copied.
pcl::PointXYZINormal point_at(float x, float y, float z, float offset_ms) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 7.0f;
  p.curvature = offset_ms;
  return p;
}

// Puts the cloud and its start time into the two parallel queues, which must stay equally long.
void queue_scan(MappingProcess& run, double start, std::initializer_list<pcl::PointXYZINormal> points) {
  MappingProcess::ScanCloudPtr scan(new pcl::PointCloud<pcl::PointXYZINormal>);
  for (const auto& p : points) scan->push_back(p);
  run.lidar_scan_queue.push_back(scan);
  run.scan_time_queue.push_back(start);
}

MarkInfo motor(double time, double angle) {
  MarkInfo m;
  m.time = time;
  m.value = angle;
  return m;
}

}  // namespace

TEST(ImuStillnessCheck, StrictBoundsOnTheFirst500Samples) {
  struct Case {
    const char* what;
    ImuQueue queue;
    bool still;
  };
  // 1000 samples, the first half at rest and the second shaken by 1. Taken over the whole queue
  // the deviation would be far above the limit; over the first 500 it is 0.
  ImuQueue still_then_shaken = alternating(500, 0, 0.0f);
  for (const auto& s : alternating(500, 0, 1.0f)) still_then_shaken.push_back(s);
  // Gyro channels are held to 0.01 and acceleration channels to 0.1, and a deviation equal to the
  // limit already counts as motion. A short queue is judged by the samples it has, but an empty
  // one is not still.
  const Case cases[] = {
      {"gyro deviation exactly 0.01", alternating(500, 1, 0.01f), false},
      {"gyro deviation just below 0.01", alternating(500, 2, 0.0099f), true},
      {"acceleration deviation exactly 0.1", alternating(500, 3, 0.1f), false},
      {"acceleration deviation just below 0.1", alternating(500, 5, 0.099f), true},
      {"fewer than 500 samples", alternating(10, 0, 0.001f), true},
      {"shaking after the first 500 samples", still_then_shaken, true},
      {"no sample", ImuQueue{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(imu_stillness_check(c.queue), c.still);
  }
}

TEST(M4StartGate, StillnessOncePlaneCheckBeyond280Scans) {
  // The inputs are the number of queued scans, whether the device is at rest and whether the
  // reader has ended; the rest is the state expected after one call of the gate.
  struct Case {
    const char* what;
    int scans;
    bool still;
    bool reader_finished;
    StartPhase phase;
    bool plane_checked;
    bool init_map_motor_after;
  };
  // The limit is strict: 280 scans are not enough, 281 are. A moving device or an ended recording
  // lets the loop go on without the plane check, as waiting would bring nothing.
  const Case cases[] = {
      {"280 scans wait", 280, true, false, StartPhase::next_cycle, false, true},
      {"281 scans run the plane check", 281, true, false, StartPhase::proceed, true, false},
      {"moving device: no plane check", 281, false, false, StartPhase::proceed, false, false},
      {"recording ended with 280 scans: no wait", 280, true, true, StartPhase::proceed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingProcess run;
    run.product_type = 3;
    run.params.Init_Map_Motor = true;
    // The M4 reader reaches the scans through these pointers, so they are tied to the run's queue
    // and lock before the gate is called.
    run.m4_wrapper->lidar_buffer = &run.lidar_scan_queue;
    run.m4_wrapper->buffer_mutex = &run.buffer_mutex;
    run.m4_wrapper->flag_all_valid_pcd_has_load_finish = c.reader_finished;
    for (int i = 0; i < c.scans; ++i) queue_scan(run, 0.1 * i, {point_at(1.0f, 2.0f, 3.0f, 0.0f)});
    // An amplitude of 0.5 on a gyro channel is well over the 0.01 limit, so the device counts as
    // moving.
    run.imu_queue = alternating(500, 0, c.still ? 0.0f : 0.5f);

    EXPECT_EQ(m4_start_gate(run), c.phase);
    // Cleared even in the case that goes on waiting: the stillness test is made once, not again in
    // the next cycle.
    EXPECT_FALSE(run.m4_plane_check_pending_flag.load());
    EXPECT_EQ(run.m4_plane_cloud != nullptr, c.plane_checked);
    EXPECT_EQ(run.m4_plane_found_flag.load(), c.plane_checked);
    EXPECT_EQ(run.gravity_init_done_flag.load(), c.plane_checked);
    // The motor start option stays set while the gate waits and is off whenever it lets the loop
    // proceed.
    EXPECT_EQ(run.params.Init_Map_Motor, c.init_map_motor_after);
  }
}

TEST(MotorAngle, InterpolatedTheShortWayRoundZero) {
  // f is the position between two records one second apart, at 2.0 and 3.0.
  struct Case {
    double a0;
    double a1;
    double f;
    double angle;
  };
  // From 350 to 10 the motor turns 20 degrees forward, not 340 back, so a quarter of the way is
  // 355. Halfway is 360, which must be given as 0.
  const Case cases[] = {
      {350.0, 10.0, 0.5, 0.0},
      {10.0, 350.0, 0.5, 0.0},
      {350.0, 10.0, 0.25, 355.0},
      {10.0, 350.0, 0.75, 355.0},
      {10.0, 20.0, 0.5, 15.0},
      {350.0, 10.0, 1.0, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a0) + " -> " + std::to_string(c.a1) + " at " + std::to_string(c.f));
    EXPECT_NEAR(interpolate_motor_angle(motor(2.0, c.a0), motor(3.0, c.a1), 2.0 + c.f), c.angle, 1e-4);
  }
  // Two records at one time give the first angle, never a division by zero.
  EXPECT_DOUBLE_EQ(interpolate_motor_angle(motor(2.0, 40.0), motor(2.0, 50.0), 2.0), 40.0);

  // The size of the turn without its direction, also taken the short way: 359 to 1 and 1 to 359
  // are both 2 degrees.
  EXPECT_DOUBLE_EQ(motor_turn_degrees(359.0, 1.0), 2.0);
  EXPECT_DOUBLE_EQ(motor_turn_degrees(1.0, 359.0), 2.0);
  EXPECT_DOUBLE_EQ(motor_turn_degrees(10.0, 40.0), 30.0);
}

TEST(MotorScanGathering, PointsTurnedAboutYOnceThirtyDegreesAreBehind) {
  // Exactly 30 degrees gathers nothing and 30.5 does, so the limit is strict.
  for (const double sum_before : {30.0, 30.5}) {
    SCOPED_TRACE(sum_before);
    MappingProcess run;
    run.motor_angle_sum = sum_before;
    // The angle stays at 0 until 10.0, reaches 90 at 10.1 and 100 at 10.2.
    run.motor_queue = {motor(9.9, 0.0), motor(10.0, 0.0), motor(10.1, 90.0), motor(10.2, 100.0)};
    // Before the records, at 45 degrees, at the last record, after the last record.
    queue_scan(run, 10.0, {point_at(1.0f, 2.0f, 0.0f, -200.0f), point_at(1.0f, 2.0f, 0.0f, 50.0f), point_at(0.0f, 0.0f, 1.0f, 200.0f), point_at(1.0f, 0.0f, 0.0f, 300.0f)});
    // The points lie at 9.8, 10.05, 10.2 and 10.3 s. The first and last are outside the records
    // and are skipped. The turn of 90 is the step from the record at 10.0 to the one at 10.1; the
    // 10 degrees between the two records that stay in the queue are not in it.
    const double turn = gather_motor_scan(run, 0);
    // The records behind the last point in the span were dropped.
    ASSERT_EQ(run.motor_queue.size(), 2u);
    EXPECT_DOUBLE_EQ(turn, 90.0);
    EXPECT_DOUBLE_EQ(run.motor_angle_sum, sum_before);  // the caller adds the turn
    // Below the limit the records are still consumed and the turn is still returned, so the sum
    // can grow; just the points are not kept.
    if (sum_before <= 30.0) {
      EXPECT_TRUE(run.motor_init_cloud->empty());
      continue;
    }
    ASSERT_EQ(run.motor_init_cloud->size(), 2u);
    // At 10.05 s the motor stands at 45 degrees. Turning (1, 2, 0) about Y gives x = cos 45 =
    // 0.707 and z = -sin 45 = -0.707, and y stays 2.
    const auto& a = run.motor_init_cloud->points[0];
    const float h = static_cast<float>(std::sqrt(0.5));
    EXPECT_NEAR(a.x, h, 1e-5);
    EXPECT_NEAR(a.y, 2.0f, 1e-6);
    EXPECT_NEAR(a.z, -h, 1e-5);
    EXPECT_EQ(a.intensity, 7.0f);
    EXPECT_EQ(a.curvature, 50.0f);
    const auto& b = run.motor_init_cloud->points[1];  // (0, 0, 1) turned by 100 degrees
    const double r = 100.0 / 180.0 * 3.14159265358979323846;
    // (0, 0, 1) goes to (sin 100, 0, cos 100), about (0.985, 0, -0.174). The sign of z tells the
    // full 100 degrees from a turn clamped at the 90 of the record before.
    EXPECT_NEAR(b.x, std::sin(r), 1e-5);
    EXPECT_NEAR(b.z, std::cos(r), 1e-5);
  }
}

TEST(M2MotorSweep, GathersUntil359AndAHalfDegreesThenSeedsTheMap) {
  // The cursor is the index of the next scan to gather; the call may move it, so its value before
  // and after are both listed.
  struct Case {
    const char* what;
    double sum;
    float acc_x;
    int scans;
    int cursor;
    bool reader_finished;
    StartPhase phase;
    int cursor_after;
    bool init_map_motor_after;
    const char* log;
  };
  // 359.4 degrees still gathers and moves the cursor, while 359.5 seeds the map and leaves it. An
  // x acceleration of 3 is not enough tilt, but 5 and -5 both are. With the cursor at the end the
  // sweep waits, unless the reader has finished or its queue of 300 is full; then no further scan
  // can arrive and the ordinary initial map is used.
  const Case cases[] = {
      {"gathering below 359.5 degrees", 359.4, 5.0f, 3, 1, false, StartPhase::next_cycle, 2, true,
       "init_feats_body_m2->size(): angle_motor: "},
      {"device not tilted", 100.0, 3.0f, 3, 1, false, StartPhase::proceed, 1, true, nullptr},
      {"cursor at the end, more scans to come", 100.0, -5.0f, 3, 3, false, StartPhase::next_cycle, 3, true,
       "full_cloud_size: lidar_buffer.size(): 3 3"},
      {"cursor at the end, reader finished", 100.0, 5.0f, 3, 3, true, StartPhase::proceed, 3, false,
       "ordinary initial map used"},
      {"cursor at the end, reader's queue full", 100.0, 5.0f, 300, 300, false, StartPhase::proceed, 300, false,
       "ordinary initial map used"},
      {"359.5 degrees reached", 359.5, 5.0f, 3, 1, false, StartPhase::next_cycle, 1, true,
       "init_feats_body_m2_down->size(): 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingProcess run;
    run.product_type = 1;
    run.params.Init_Map_Motor = true;
    run.m2_wrapper->motor_running = true;
    run.m2_wrapper->flag_all_valid_pcd_has_load_finish = c.reader_finished;
    run.motor_angle_sum = c.sum;
    // The records span 0 to 10 s, so the scan at the cursor, which starts at 2.0 s for cursor 1,
    // lies between them.
    run.motor_queue = {motor(0.0, 0.0), motor(10.0, 90.0)};
    for (int i = 0; i < c.scans; ++i) queue_scan(run, 1.0 + i, {point_at(1.0f, 2.0f, 3.0f, 0.0f)});
    // One point is already gathered, so seeding the map has something to downsample; the expected
    // log line reports that size of 1.
    run.motor_init_cloud->push_back(point_at(1.0f, 2.0f, 3.0f, 0.0f));
    for (int i = 0; i < 100; ++i) {
      auto s = std::make_shared<ImuSample>();
      s->acc = {c.acc_x, 0.0f, 8.0f};
      run.imu_queue.push_back(s);
    }
    std::int32_t cursor = c.cursor;
    LogCapture log;
    EXPECT_EQ(m2_motor_sweep(run, cursor), c.phase);
    EXPECT_EQ(cursor, c.cursor_after);
    EXPECT_EQ(run.params.Init_Map_Motor, c.init_map_motor_after);
    // The device that is not tilted has no line to look for, hence the null check.
    if (c.log) EXPECT_EQ(log.count(c.log), 1) << log.text();
  }
}

// The waiting loop passes many times while the reader is behind; its line is
// logged when the cursor or the buffered count changes, not on every pass.
TEST(M2MotorSweep, TheWaitForScansLogsEachStateOnce) {
  MappingProcess run;
  run.product_type = 1;
  run.params.Init_Map_Motor = true;
  run.m2_wrapper->motor_running = true;
  run.motor_angle_sum = 100.0;
  run.motor_queue = {motor(0.0, 0.0), motor(10.0, 90.0)};
  for (int i = 0; i < 100; ++i) {
    auto s = std::make_shared<ImuSample>();
    s->acc = {5.0f, 0.0f, 8.0f};
    run.imu_queue.push_back(s);
  }
  // Two scans with the cursor at 2 put the sweep in its waiting state from the first pass.
  for (int i = 0; i < 2; ++i) queue_scan(run, 1.0 + i, {point_at(1.0f, 2.0f, 3.0f, 0.0f)});
  std::int32_t cursor = 2;
  LogCapture log;
  for (int pass = 0; pass < 50; ++pass) EXPECT_EQ(m2_motor_sweep(run, cursor), StartPhase::next_cycle);
  // A new scan ends the wait: the next pass gathers it and moves the cursor to 3, and after that
  // the sweep waits again with a changed state.
  queue_scan(run, 3.0, {point_at(1.0f, 2.0f, 3.0f, 0.0f)});
  EXPECT_EQ(m2_motor_sweep(run, cursor), StartPhase::next_cycle);  // gathers the new scan
  EXPECT_EQ(cursor, 3);
  for (int pass = 0; pass < 50; ++pass) EXPECT_EQ(m2_motor_sweep(run, cursor), StartPhase::next_cycle);
  EXPECT_EQ(log.count("full_cloud_size: lidar_buffer.size(): 2 2"), 1) << log.text();
  EXPECT_EQ(log.count("full_cloud_size: lidar_buffer.size(): 3 3"), 1) << log.text();
  // The total confirms that the gathering pass in between logged no waiting line of its own.
  EXPECT_EQ(log.count("full_cloud_size"), 2) << log.text();
}

// A scan is queued and the motor runs, so the missing IMU samples are what makes the sweep step
// aside, leaving the cursor where it was.
TEST(M2MotorSweep, NeverReadsAnEmptyImuQueue) {
  MappingProcess run;
  run.product_type = 1;
  run.params.Init_Map_Motor = true;
  run.m2_wrapper->motor_running = true;
  queue_scan(run, 1.0, {point_at(1.0f, 2.0f, 3.0f, 0.0f)});
  std::int32_t cursor = 0;
  EXPECT_EQ(m2_motor_sweep(run, cursor), StartPhase::proceed);
  EXPECT_EQ(cursor, 0);
}
