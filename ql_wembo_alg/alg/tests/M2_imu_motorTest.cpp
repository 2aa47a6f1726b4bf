// IMU and motor file input of the M2 source reader.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "wembo_refine/M2_data_wrapper.h"

using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Holds just the fields the tests vary. imu_text writes the orientation and angular velocity as
// the same constants on every line.
struct Record {
  double time;
  float acc_x, acc_y, acc_z;
};

// One IMU record per line: time, four orientation values, angular velocity, acceleration.
std::string imu_text(const std::vector<Record>& records) {
  std::string text;
  for (const auto& r : records) {
    char line[256];
    // Six decimals keep the 0.01 s steps of the test times intact. The constants 0.9 and 0.03 are
    // the fourth orientation value and the third angular velocity, which the first test reads back
    // as orientation[3] and gyro[2].
    std::snprintf(line, sizeof(line), "%.6f 0.1 0.2 0.3 0.9 0.01 0.02 0.03 %g %g %g\n", r.time, r.acc_x, r.acc_y,
                  r.acc_z);
    text += line;
  }
  return text;
}

// Writes one "time angle" pair per line, 1 ms apart from time 0, so the last pair is at 0.001 *
// (pairs - 1). The angle is the same on every line.
std::string motor_text(int pairs, double angle) {
  std::string text;
  for (int i = 0; i < pairs; ++i) text += std::to_string(0.001 * i) + " " + std::to_string(angle) + "\n";
  return text;
}

}  // namespace

TEST(ReadPostImuData, HeldAccelerationsBecomeRampsOnEveryAxis) {
  ScratchDir dir;
  // Breaks at 0 (first record) and 3 (z changes); records 0-2 ramp towards record 3.
  const std::string path = dir.write("imu.txt", imu_text({{10.0, 10, -1, 1},
                                                          {10.01, 10, -1, 1},
                                                          {10.02, 10, -1, 1},
                                                          {10.03, -2, 5, 4},
                                                          {10.04, -2, 5, 4}}));
  M2_data_wrapper w;
  // Starts at a value no record has, so the check at the end proves that the reader wrote the last
  // record's time through the pointer.
  double last_imu_time = -1.0;
  w.last_imu_time = &last_imu_time;
  M2_data_wrapper::ImuQueue queue;
  w.read_post_imu_data(path, queue);

  ASSERT_EQ(queue.size(), 5u);
  EXPECT_EQ(w.imu_break_indices, (std::vector<std::int32_t>{0, 3}));
  // Between breaks 0 and 3 each axis moves in three equal steps: x goes from 10 to -2 by -4, y
  // from -1 to 5 by 2, z from 1 to 4 by 1. Record 4 comes after the last break and has no later
  // break to ramp to, so it keeps its value.
  const float want_x[] = {10, 6, 2, -2, -2};
  const float want_y[] = {-1, 1, 3, 5, 5};
  const float want_z[] = {1, 2, 3, 4, 4};
  for (std::size_t j = 0; j < queue.size(); ++j) {
    EXPECT_FLOAT_EQ(queue[j]->acc[0], want_x[j]) << j;
    EXPECT_FLOAT_EQ(queue[j]->acc[1], want_y[j]) << j;
    EXPECT_FLOAT_EQ(queue[j]->acc[2], want_z[j]) << j;
  }
  // The other fields keep the file's values and order.
  EXPECT_DOUBLE_EQ(queue[1]->time, 10.01);
  EXPECT_DOUBLE_EQ(queue[1]->orientation[3], 0.9);
  EXPECT_FLOAT_EQ(queue[1]->gyro[2], 0.03f);
  EXPECT_EQ(w.imu_sample_count.load(), 5u);
  EXPECT_FALSE(w.imu_failed.load());
  EXPECT_DOUBLE_EQ(last_imu_time, 10.04);
}

TEST(ReadPostImuData, AccelerationChangingEveryRecordStaysUnchanged) {
  ScratchDir dir;
  // Every record is a break, so each ramp is one step long and has no record in between to
  // rewrite. The output has to equal the input even where an axis jumps, as y does from 2 to -7.
  const std::vector<Record> records = {{1.0, 1, 2, 3}, {1.01, 5, -7, 4}, {1.02, 0, 9, 5}, {1.03, 3, 3, 6}};
  M2_data_wrapper w;
  M2_data_wrapper::ImuQueue queue;
  w.read_post_imu_data(dir.write("imu.txt", imu_text(records)), queue);
  ASSERT_EQ(queue.size(), records.size());
  EXPECT_EQ(w.imu_break_indices, (std::vector<std::int32_t>{0, 1, 2, 3}));
  for (std::size_t j = 0; j < records.size(); ++j) {
    EXPECT_FLOAT_EQ(queue[j]->acc[0], records[j].acc_x);
    EXPECT_FLOAT_EQ(queue[j]->acc[1], records[j].acc_y);
    EXPECT_FLOAT_EQ(queue[j]->acc[2], records[j].acc_z);
  }
}

TEST(ReadPostImuData, DelayMovesEveryTimeEarlierWithoutMovingBreaks) {
  ScratchDir dir;
  // Only z changes, at index 2, so the breaks are 0 and 2 in both runs.
  const std::vector<Record> records = {{100.0, 0, 0, 1}, {100.01, 0, 0, 1}, {100.02, 0, 0, 2}, {100.03, 0, 0, 2}};
  const std::string path = dir.write("imu.txt", imu_text(records));
  for (const bool minus : {false, true}) {
    M2_data_wrapper w;
    w.minusImuDelayTime = minus;
    // The delay is set in both runs, so the flag alone decides whether it is subtracted. With the
    // flag on, 100.0 becomes 99.975.
    w.imu_delay_time = 0.025;
    double last = 0.0;
    w.last_imu_time = &last;
    M2_data_wrapper::ImuQueue queue;
    w.read_post_imu_data(path, queue);
    ASSERT_EQ(queue.size(), records.size());
    for (std::size_t j = 0; j < records.size(); ++j)
      EXPECT_NEAR(queue[j]->time, records[j].time - (minus ? 0.025 : 0.0), 1e-9) << j;
    EXPECT_NEAR(last, 100.03 - (minus ? 0.025 : 0.0), 1e-9);
    EXPECT_EQ(w.imu_break_indices, (std::vector<std::int32_t>{0, 2}));
  }
}

TEST(ReadPostImuData, TwoRecordsOrFewerSetImuFailedAndSkipTheRamp) {
  ScratchDir dir;
  // `failed` is the expected imu_failed. Two records are still too few, while three are enough.
  struct Case {
    std::vector<Record> records;
    bool failed;
  };
  const Case cases[] = {
      {{}, true},
      {{{1.0, 0, 0, 1}, {1.01, 0, 0, 3}}, true},
      {{{1.0, 0, 0, 1}, {1.01, 0, 0, 1}, {1.02, 0, 0, 3}}, false},
  };
  for (const auto& c : cases) {
    M2_data_wrapper w;
    M2_data_wrapper::ImuQueue queue;
    w.read_post_imu_data(dir.write("imu.txt", imu_text(c.records)), queue);
    // Records are queued even when the reader reports failure, so a filled queue alone does not
    // mean success.
    EXPECT_EQ(queue.size(), c.records.size());
    EXPECT_EQ(w.imu_failed.load(), c.failed) << c.records.size();
    // The sample count stays 0 on failure, although the queue may hold two records.
    EXPECT_EQ(w.imu_sample_count.load(), c.failed ? 0u : c.records.size());
    if (c.records.size() == 2) EXPECT_FLOAT_EQ(queue[0]->acc[2], 1.0f);  // no ramp
  }
}

TEST(ReadPostImuData, RecordCutShortAtTheEndIsDropped) {
  ScratchDir dir;
  // The last line has 7 of the 11 values and no line end. It must not become a fourth record with
  // some fields unset.
  const std::string text =
      "1.0 0 0 0 1 0 0 0 0 0 1\n"
      "1.01 0 0 0 1 0 0 0 0 0 1\n"
      "1.02 0 0 0 1 0 0 0 0 0 2\n"
      "1.03 0 0 0 1 0 0";
  M2_data_wrapper w;
  M2_data_wrapper::ImuQueue queue;
  w.read_post_imu_data(dir.write("imu.txt", text), queue);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(w.imu_break_indices, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(w.imu_sample_count.load(), 3u);
}

TEST(ReadMotorData, TwoThousandPairsKeepTheMotorRunning) {
  ScratchDir dir;
  // The two sizes sit on either side of the limit: 1999 pairs clear motor_running and 2000 leave
  // it set.
  for (const int pairs : {1999, 2000}) {
    M2_data_wrapper w;
    // Has to start as true, since the test is about whether the reader clears it.
    w.motor_running = true;
    M2_data_wrapper::MarkQueue queue;
    w.read_motor_data(dir.write("motor.txt", motor_text(pairs, 12.5)), queue);
    // A record that is too short is still queued in full; only the flag tells the two cases apart.
    EXPECT_EQ(queue.size(), static_cast<std::size_t>(pairs));
    EXPECT_EQ(w.motor_running.load(), pairs >= 2000) << pairs;
    EXPECT_TRUE(queue.back().name.empty());
    EXPECT_DOUBLE_EQ(queue.back().value, 12.5);
    EXPECT_NEAR(queue.back().time, 0.001 * (pairs - 1), 1e-9);
  }
}

TEST(ReadMotorData, VersionsTwoAndThreeTurnTheAngle) {
  ScratchDir dir;
  const std::string path = dir.write("motor.txt", "0.5 10\n0.6 90.25\n");
  struct Case {
    std::uint32_t version;
    double first, second;
  };
  // Versions 2 and 3 give 360 minus the angle: 10 becomes 350 and 90.25 becomes 269.75. Versions 1
  // and 4 on either side keep the file's angle. The times are the same for all versions.
  const Case cases[] = {{1, 10, 90.25}, {2, 350, 269.75}, {3, 350, 269.75}, {4, 10, 90.25}};
  for (const auto& c : cases) {
    LogCapture log;
    M2_data_wrapper w;
    w.motor_version = c.version;
    M2_data_wrapper::MarkQueue queue;
    w.read_motor_data(path, queue);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_DOUBLE_EQ(queue[0].value, c.first) << c.version;
    EXPECT_DOUBLE_EQ(queue[1].value, c.second) << c.version;
    EXPECT_DOUBLE_EQ(queue[1].time, 0.6);
    EXPECT_EQ(log.count("motor_version = " + std::to_string(c.version)), 1);
    // This reader logs the queue size even for two records.
    EXPECT_EQ(log.count("motor_buffer = 2"), 1);
  }
}
