// The IMU reader: line forms, the raw-IMU container part and the lines it
// skips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SensorInputFixture.h"
#include "input/DataPreprocess.h"
#include "ql_test/RunCommand.h"

namespace imuinput_test {

// A sample line whose values all differ; `extra` is appended after field 11.
std::string imuLine(double t, const std::string& extra = "") {
  const std::string ts = std::to_string(t);
  return ts + " 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5 -0.25 9.75" + extra;
}

void expectSameSample(const ql::qlslam_mapper::IMU_DATA& a, const ql::qlslam_mapper::IMU_DATA& b) {
  EXPECT_EQ(a.timestamp, b.timestamp);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.orientation[i], b.orientation[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.angular_velocity[i], b.angular_velocity[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.linear_acceleration[i], b.linear_acceleration[i]) << i;
}

class ImuInput : public sensorinput_test::SensorInputFixture {
 protected:
  std::string imuPath() const { return folder() + "post_data.imudata.txt"; }
  std::string partPath() const { return folder() + "temp_2.qldata"; }
};

// LF, CR LF and a last line without its line end give one set of samples,
// with each value converted in its own precision.
TEST_F(ImuInput, LineEndsDoNotChangeTheSamples) {
  const std::vector<std::string> texts = {
      imuLine(100.5) + "\n" + imuLine(100.51) + "\n",
      imuLine(100.5) + "\r\n" + imuLine(100.51) + "\r\n",
      imuLine(100.5) + "\n" + imuLine(100.51),
      imuLine(100.5) + "\r\n" + imuLine(100.51) + "\r",
  };
  std::vector<ql::qlslam_mapper::IMU_DATA> first;
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    write("post_data.imudata.txt", text);
    ql::qlslam_mapper::DataPreprocess dp;
    ASSERT_TRUE(dp.readImuData());
    ASSERT_EQ(dp.imuOptQueue.size(), 2u);
    const ql::qlslam_mapper::IMU_DATA& s = dp.imuOptQueue.front();
    EXPECT_EQ(s.timestamp, 100.5);
    EXPECT_EQ(s.orientation[3], 0.9);
    EXPECT_EQ(s.angular_velocity[1], -0.02f);
    EXPECT_EQ(s.linear_acceleration[2], 9.75f);
    if (first.empty()) {
      first.assign(dp.imuOptQueue.begin(), dp.imuOptQueue.end());
      continue;
    }
    for (std::size_t i = 0; i < first.size(); ++i) expectSameSample(dp.imuOptQueue[i], first[i]);
  }
}

// Fields after the eleventh are ignored; times out of order stay in file
// order, and the first and last times are those of the file's ends.
TEST_F(ImuInput, ExtraFieldsIgnoredAndFileOrderKept) {
  write("post_data.imudata.txt", imuLine(5.0, " 77 junk") + "\n" + imuLine(3.0) + "\n" + imuLine(3.0) + "\n" +
                                     imuLine(4.0, " 1") + "\n");
  ql::qlslam_mapper::DataPreprocess dp;
  ASSERT_TRUE(dp.readImuData());
  ASSERT_EQ(dp.imuOptQueue.size(), 4u);
  const std::vector<double> times = {5.0, 3.0, 3.0, 4.0};
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(dp.imuOptQueue[i].timestamp, times[i]) << i;
  expectSameSample(dp.imuOptQueue[1], dp.imuOptQueue[2]);
  EXPECT_EQ(dp.imuFirstTime, 5.0);
  EXPECT_EQ(dp.imuLastTime, 4.0);
  EXPECT_TRUE(logHas("readImuData dataSource_path:"));
  EXPECT_TRUE(logHas("imuQueue data done"));
}

// The part is n + 24 bytes headed n + 24, 2, n, and its tail is the IMU file
// byte for byte (checked by tail and cmp).
TEST_F(ImuInput, RawImuPartHoldsTheFileUnchanged) {
  const std::string text = imuLine(1.0) + "\r\n" + imuLine(1.005) + "\r\n" + imuLine(1.01);
  write("post_data.imudata.txt", text);
  ql::qlslam_mapper::DataPreprocess dp;
  ASSERT_TRUE(dp.readImuData());
  const std::string part = test_support::readBytes(partPath());
  const std::uint64_t n = text.size();
  ASSERT_EQ(part.size(), n + 24);
  std::uint64_t head[3];
  std::memcpy(head, part.data(), sizeof head);
  EXPECT_EQ(head[0], n + 24);
  EXPECT_EQ(head[1], 2u);
  EXPECT_EQ(head[2], n);
  const ql_test::CommandResult cmp = ql_test::runCommand(
      {"sh", "-c", "tail -c +25 \"$1\" | cmp - \"$2\"", "sh", partPath(), imuPath()});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
}

// A missing file: false, the path in the log, nothing queued, no part and
// the two times as they were.
TEST_F(ImuInput, MissingFileLeavesEverythingUntouched) {
  ql::qlslam_mapper::DataPreprocess dp;
  dp.imuFirstTime = -7.0;
  dp.imuLastTime = -8.0;
  EXPECT_FALSE(dp.readImuData());
  EXPECT_TRUE(logHas("can not open imu file:  \"" + imuPath() + "\"")) << log->text();
  EXPECT_TRUE(dp.imuOptQueue.empty());
  EXPECT_FALSE(std::filesystem::exists(partPath()));
  EXPECT_EQ(dp.imuFirstTime, -7.0);
  EXPECT_EQ(dp.imuLastTime, -8.0);
}

// Malformed lines are skipped whole and never shift the neighbouring lines;
// a file without any sample gives false with the times untouched.
TEST_F(ImuInput, MalformedLinesAreSkipped) {
  const std::string good = imuLine(10.0);
  const std::vector<std::string> bad = {
      "",                                                    // empty line
      "11 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5 -0.25",        // ten fields
      "11 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5  -0.25 9.75",  // two spaces: an empty field
      "11 0.1 0.2 nan 0.9 0.01 -0.02 0.03 0.5 -0.25 9.75",   // not finite
      "11 0.1 0.2 0.3 0.9 inf -0.02 0.03 0.5 -0.25 9.75",
      "11 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5 -0.25 1e39",   // beyond a float
      "11 0.1 0.2 0.3 0.9 0.01 -0.02 0.03x 0.5 -0.25 9.75",  // trailing characters
      "abc 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5 -0.25 9.75",
      " 11 0.1 0.2 0.3 0.9 0.01 -0.02 0.03 0.5 -0.25 9.75",  // leading space: empty time
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(::testing::PrintToString(line));
    write("post_data.imudata.txt", good + "\n" + line + "\n" + imuLine(12.0) + "\n");
    ql::qlslam_mapper::DataPreprocess dp;
    ASSERT_TRUE(dp.readImuData());
    ASSERT_EQ(dp.imuOptQueue.size(), 2u);
    EXPECT_EQ(dp.imuOptQueue[0].timestamp, 10.0);
    EXPECT_EQ(dp.imuOptQueue[1].timestamp, 12.0);

    write("post_data.imudata.txt", line + "\n");
    ql::qlslam_mapper::DataPreprocess none;
    none.imuFirstTime = -1.0;
    none.imuLastTime = -2.0;
    EXPECT_FALSE(none.readImuData());
    EXPECT_TRUE(none.imuOptQueue.empty());
    EXPECT_EQ(none.imuFirstTime, -1.0);
    EXPECT_EQ(none.imuLastTime, -2.0);
  }
}

}  // namespace imuinput_test
