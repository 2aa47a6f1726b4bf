/*
 * Checks how sync_measurement pairs the front scan of the queue with the IMU samples that belong
 * to it. The first test resets one shared run object for each table row, makes a single call and
 * compares the result, the moved samples and what stays queued. The second makes three calls in a
 * row with the same measurement object, so that samples kept or carried between calls become
 * visible. Both set the IMU stage on the shared estimator, which outlives a test, and put
 * init_pending back to true at the end.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"
#include "run/MappingProcess.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;

// A scan whose points carry the given time offsets (ms) in curvature.
Cloud::Ptr scan_with_offsets(const std::vector<float>& offsets_ms) {
  // An empty offset list still gives a valid cloud, just without points, which is a different case
  // from having no scan queued at all.
  Cloud::Ptr c(new Cloud);
  for (float o : offsets_ms) {
    pcl::PointXYZINormal p;
    p.x = 1.0f;
    p.y = 2.0f;
    p.z = 3.0f;
    p.curvature = o;
    c->push_back(p);
  }
  return c;
}

std::shared_ptr<ImuSample> imu_at(double t) {
  auto s = std::make_shared<ImuSample>();
  s->time = t;
  s->acc = {static_cast<float>(t), 0.0f, 0.0f};  // tags the sample
  return s;
}

// Keeps the queue order, so comparing the times checks both which samples were moved and in what
// order.
std::vector<double> times_of(const std::deque<ImuSample>& samples) {
  std::vector<double> t;
  for (const ImuSample& s : samples) t.push_back(s.time);
  return t;
}

// The IMU stage state that decides how samples are moved.
void set_imu_stage(bool init_pending) {
  Estimator& e = estimator_instance();
  // A new object replaces the old one, so nothing that an earlier case left in the IMU stage can
  // influence the next.
  e.imu_process = std::make_shared<ImuProcess>();
  e.imu_process->init_pending = init_pending;
}

// One table row: the inputs come first, up to last_imu_time, then the expected outcome. Rows are
// initialised by position, so a new field must be added to each of them in the same place.
struct SyncCase {
  std::string name;
  bool imu_en;
  bool init_pending;
  bool map_ready;
  bool has_scan;
  std::vector<float> offsets_ms;  // empty: a scan without points
  std::vector<double> imu_times;
  // Set apart from imu_times so that a row can have an empty queue and still a late newest time;
  // the waiting row then tests the missing samples and not the time check.
  double last_imu_time;
  bool result;
  double end_time;            // checked when result is true
  std::vector<double> moved;  // meas.imu afterwards
  std::size_t imu_left;       // samples still queued
  std::size_t scans_left;
};

}  // namespace

TEST(MeasurementSync, SingleCallCases) {
  const double begin = 10.0;
  // With begin 10.0 the end is 10.0 plus the largest offset in seconds: {30, 100, 70} gives 10.1,
  // where the last point would give 10.07. A scan ending at 10.1 with a newest sample at 10.05 is
  // dropped, but its samples stay queued. At the boundary, of 10.05, 10.1, 10.1, 10.2 the first
  // two are moved and the second 10.1 stays.
  const std::vector<SyncCase> cases = {
      {"empty buffer, no IMU", false, true, false, false, {}, {10.0}, 20.0, false, 0, {}, 1, 0},
      {"empty buffer, IMU", true, true, false, false, {}, {10.0}, 20.0, false, 0, {}, 1, 0},
      {"empty scan removed, no IMU", false, true, false, true, {}, {}, 0.0, false, 0, {}, 0, 0},
      {"empty scan removed, IMU", true, true, false, true, {}, {10.0}, 20.0, false, 0, {}, 1, 0},
      {"IMU path without samples waits", true, true, false, true, {0.0f, 50.0f}, {}, 20.0, false, 0, {}, 0, 1},
      {"scan ending after the newest sample dropped", true, true, false, true, {0.0f, 100.0f}, {10.02, 10.05}, 10.05, false, 0, {}, 2, 0},
      {"all-zero offsets end at the start, no IMU", false, true, false, true, {0.0f, 0.0f, 0.0f}, {}, 0.0, true, 10.0, {}, 0, 0},
      {"largest offset gives the end", false, true, false, true, {30.0f, 100.0f, 70.0f}, {}, 0.0, true, 10.1, {}, 0, 0},
      {"initialisation moves samples up to the end", true, true, false, true, {0.0f, 100.0f}, {10.0, 10.05, 10.09, 10.11, 10.2}, 10.2, true, 10.1, {10.0, 10.05, 10.09}, 2, 0},
      {"sample exactly at the end moved and ends the move", true, true, false, true, {0.0f, 100.0f}, {10.05, 10.1, 10.1, 10.2}, 10.2, true, 10.1, {10.05, 10.1}, 2, 0},
      {"first sample exactly at the end moves nothing", true, true, false, true, {0.0f, 0.0f}, {10.0, 10.2}, 10.2, true, 10.0, {}, 2, 0},
      {"map ready leaves the IMU queue", true, false, true, true, {0.0f, 100.0f}, {10.0, 10.05, 10.2}, 10.2, true, 10.1, {}, 3, 0},
  };
  MappingProcess mp;  // one run object for all cases: building one is slow
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The row that waits for samples leaves its scan queued, so without these resets the next row
    // would start with two scans.
    mp.lidar_scan_queue.clear();
    mp.scan_time_queue.clear();
    mp.imu_queue.clear();
    mp.scan_taken = false;
    mp.scan_end_time = 0.0;
    mp.imu_en = c.imu_en;
    mp.init_map_ready_flag = c.map_ready;
    set_imu_stage(c.init_pending);
    if (c.has_scan) {
      mp.lidar_scan_queue.push_back(scan_with_offsets(c.offsets_ms));
      // Scans and start times sit in parallel queues and must be pushed and removed in pairs; the
      // size checks below hold both to the same count.
      mp.scan_time_queue.push_back(begin);
    }
    for (double t : c.imu_times) mp.imu_queue.push_back(imu_at(t));
    // The samples were pushed straight into the queue, so the newest time has to be set by hand.
    mp.last_imu_time = c.last_imu_time;

    SyncedMeasurement meas;
    EXPECT_EQ(mp.sync_measurement(meas), c.result);
    // Compared for failing calls too: a call that returns false must not have moved a sample.
    EXPECT_EQ(times_of(meas.imu), c.moved);
    EXPECT_EQ(mp.imu_queue.size(), c.imu_left);
    EXPECT_EQ(mp.lidar_scan_queue.size(), c.scans_left);
    EXPECT_EQ(mp.scan_time_queue.size(), c.scans_left);
    if (c.result) {
      EXPECT_DOUBLE_EQ(meas.scan_begin_time, begin);
      EXPECT_NEAR(meas.scan_end_time, c.end_time, 1e-12);
      EXPECT_EQ(mp.scan_end_time, meas.scan_end_time);
      EXPECT_FALSE(mp.scan_taken);
      // Stops the test on a null cloud before the next line dereferences it.
      ASSERT_TRUE(meas.lidar);
      EXPECT_EQ(meas.lidar->size(), c.offsets_ms.size());
    }
  }
  set_imu_stage(true);
}

TEST(MeasurementSync, InitialisationKeepsSamplesOfEarlierCallsAndCarriesTheLastOne) {
  MappingProcess mp;
  mp.imu_en = true;
  set_imu_stage(true);
  // Each scan lasts 100 ms and starts where the one before ends, so the three ends are 1.1, 1.2
  // and 1.3.
  for (double start : {1.0, 1.1, 1.2}) {
    mp.lidar_scan_queue.push_back(scan_with_offsets({0.0f, 100.0f}));
    mp.scan_time_queue.push_back(start);
  }
  for (double t : {1.0, 1.04, 1.08, 1.12, 1.16, 1.2, 1.24, 1.28, 1.32, 1.36})
    mp.imu_queue.push_back(imu_at(t));
  mp.last_imu_time = 1.36;

  SyncedMeasurement meas;
  ASSERT_TRUE(mp.sync_measurement(meas));
  // The same measurement is passed again without clearing it, because samples must pile up while
  // initialisation is pending.
  ASSERT_TRUE(mp.sync_measurement(meas));
  // Ends 1.1 and 1.2: the 1.2 sample is the last one moved.
  EXPECT_EQ(times_of(meas.imu), (std::vector<double>{1.0, 1.04, 1.08, 1.12, 1.16, 1.2}));
  EXPECT_DOUBLE_EQ(mp.imu_latest_sample.time, 1.2);
  EXPECT_DOUBLE_EQ(mp.imu_prev_sample.time, 1.16);
  EXPECT_DOUBLE_EQ(mp.imu_carry_sample.time, 1.2);

  // Averaging done, map not built: the carried sample opens this call's list.
  estimator_instance().imu_process->init_pending = false;
  ASSERT_TRUE(mp.sync_measurement(meas));
  // 1.2 appears twice: once moved by the second call and once as the carried sample. The third
  // scan ends at 1.3, so 1.24 and 1.28 follow, and 1.32 and 1.36 stay queued.
  EXPECT_EQ(times_of(meas.imu),
            (std::vector<double>{1.0, 1.04, 1.08, 1.12, 1.16, 1.2, 1.2, 1.24, 1.28}));
  EXPECT_EQ(mp.imu_queue.size(), 2u);
  EXPECT_TRUE(mp.lidar_scan_queue.empty());
  set_imu_stage(true);
}
