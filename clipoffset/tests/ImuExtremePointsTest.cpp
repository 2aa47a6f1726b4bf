// IMU side of the time offset: reading the IMU text, the resting attitude and
// the four swing reversals, against a numpy version of the search.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "Offset_failure.h"
#include "Video_optical_flow_probe.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate_hz = 400.0;

// Writes `samples` IMU lines at 400 Hz with pitch(t) and yaw(t).
void writeImu(
    const std::string& path, int samples, const std::function<double(double)>& pitch,
    const std::function<double(double)>& yaw = [](double) { return 1.0; }) {
  std::ofstream out(path);
  out.precision(9);
  for (int i = 0; i < samples; ++i) {
    const double t = 100.0 + i / kRate_hz;
    out << t << " 1 2 3 4 0.5 " << pitch(t - 100.0) << ' ' << yaw(t - 100.0) << "\n";
  }
}

// Rest at 0.2 rad for 2 s, then 0.6 sin(pi (t - 2)) x sign for 2 s, rest.
std::function<double(double)> swing(double sign) {
  return [sign](double t) { return 0.2 + (t >= 2.0 && t <= 4.0 ? sign * 0.6 * std::sin(kPi * (t - 2.0)) : 0.0); };
}

// The same search in numpy, single precision where the recorder's is: prints
// type, time and the two speeds of both points in time order.
const char* kNumpySearch = R"(
import sys, numpy as np
d = np.loadtxt(sys.argv[1], dtype=np.float32)
t, v = d[:, 0], d[:, 6]
h = np.float32(np.mean(v[:500].astype(np.float64)))
x = np.float32(0.4)
pts = []
for upper in (True, False):
    diff = ((v - x) - h) if upper else ((x + v) - h)
    at = np.abs(diff.astype(np.float64)) <= 0.0025
    idx = np.flatnonzero(at)
    b = idx[0]
    j = b + 1
    while at[j]: j += 1
    e = idx[idx > j][0]
    seg = v[b:e + 1]
    m = b + (np.argmax(seg) if upper else np.argmin(seg))
    sb = np.float32(abs(float(np.float32(v[b] - v[m]))) * 57.295779513 / float(np.float32(t[m] - t[b])))
    sa = np.float32(abs(float(np.float32(v[m] - v[e]))) * 57.295779513 / float(np.float32(t[e] - t[m])))
    pts.append((48 if upper else 63, float(t[m]), float(sb), float(sa)))
pts.sort(key=lambda p: p[1])
print(' '.join('%d %r %r %r' % p for p in pts))
)";

struct Fixture {
  test_support::TempDir dir{"clipoffset_imu"};
  std::string imu = dir.file("imu.txt");
  std::unique_ptr<Video_optical_flow> flow = Video_optical_flow_probe::make(imu);
};

}  // namespace

TEST(ImuExtremePointsTest, PitchSwingGivesBothReversalsInTimeOrderAsNumpy) {
  for (const double sign : {1.0, -1.0}) {
    Fixture f;
    writeImu(f.imu, 2400, swing(sign));
    Video_optical_flow_probe::load(*f.flow);
    testing::internal::CaptureStdout();
    const std::vector<Imu_extreme_point> points = Video_optical_flow_probe::pitchExtremes(*f.flow, 0.4f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("> Video_optical_flow::return_pitch_extreme_point, index_begin then jump "), std::string::npos);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].type, sign > 0 ? UP_TO_DOWN : DOWN_TO_UP);
    EXPECT_EQ(points[1].type, sign > 0 ? DOWN_TO_UP : UP_TO_DOWN);
    EXPECT_NEAR(points[0].time, 102.5, 1.5 / kRate_hz);
    EXPECT_NEAR(points[1].time, 103.5, 1.5 / kRate_hz);

    const ql_test::CommandResult r = ql_test::runPythonCode(kNumpySearch, {f.imu});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    for (const Imu_extreme_point& p : points) {
      int type = 0;
      double time = 0, before = 0, after = 0;
      ASSERT_TRUE(in >> type >> time >> before >> after) << r.out;
      EXPECT_EQ(p.type, type);
      EXPECT_EQ(p.time, static_cast<float>(time));
      EXPECT_FLOAT_EQ(p.speed_before_extreme, static_cast<float>(before));
      EXPECT_FLOAT_EQ(p.speed_after_extreme, static_cast<float>(after));
      // 0.2 rad from the level to the peak in 0.5 s - asin(2 / 3) / pi.
      EXPECT_NEAR(p.speed_before_extreme, 0.2 * 57.29578 / (0.5 - std::asin(2.0 / 3.0) / kPi), 0.5);
    }
  }
}

TEST(ImuExtremePointsTest, FourPointsSortedByTime) {
  Fixture f;
  // Pitch swing from 2 s to 4 s, yaw swing (reversed) from 4.5 s to 6.5 s.
  writeImu(f.imu, 3200, swing(1.0), [](double t) { return 1.0 - (t >= 4.5 && t <= 6.5 ? 0.5 * std::sin(kPi * (t - 4.5)) : 0.0); });
  testing::internal::CaptureStdout();
  Video_optical_flow_probe::extremePoints(*f.flow);
  testing::internal::GetCapturedStdout();
  const auto& points = Video_optical_flow_probe::extremes(*f.flow);
  ASSERT_EQ(points.size(), 4u);
  const int types[4] = {UP_TO_DOWN, DOWN_TO_UP, RIGHT_TO_LEFT, LEFT_TO_RIGHT};
  const double times[4] = {102.5, 103.5, 105.0, 106.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[i].type, types[i]);
    EXPECT_NEAR(points[i].time, times[i], 1.5 / kRate_hz);
  }
}

TEST(ImuExtremePointsTest, ReadsSamplesAndWrapsNegativeYaw) {
  Fixture f;
  std::ofstream(f.imu) << "1.5 9 9 9 9 0.25 0.125 -0.1\n2.0 9 9 9 9 0.5 -0.5 0\n2.5\t9 9 9 9\n0.75 1 2\n3.0 9 9";
  Video_optical_flow_probe::load(*f.flow);
  const auto& samples = Video_optical_flow_probe::imu(*f.flow);
  // The last sample is cut short: it is not read as one with zero angles.
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].time, 1.5f);
  EXPECT_EQ(samples[0].first_angle, 0.25f);
  EXPECT_EQ(samples[0].pitch, 0.125f);
  EXPECT_EQ(samples[0].yaw, static_cast<float>(static_cast<double>(-0.1f) + 6.283186));
  EXPECT_EQ(samples[1].yaw, 0.0f);
  EXPECT_EQ(samples[1].pitch, -0.5f);  // pitch is never wrapped
  // Line breaks are white space like any other: the third sample takes its
  // angles from the next line.
  EXPECT_EQ(samples[2].time, 2.5f);
  EXPECT_EQ(samples[2].first_angle, 0.75f);
  EXPECT_EQ(samples[2].yaw, 2.0f);
}

TEST(ImuExtremePointsTest, HeadAverageNeedsFiveHundredSamples) {
  for (const int samples : {499, 500}) {
    Fixture f;
    writeImu(f.imu, samples, [](double t) { return t; });
    Video_optical_flow_probe::load(*f.flow);
    testing::internal::CaptureStdout();
    if (samples == 499) {
      EXPECT_THROW(Video_optical_flow_probe::pitchHead(*f.flow, 500), Offset_failure);
    } else {
      // Mean of i / 400 for i < 500, summed in double.
      EXPECT_FLOAT_EQ(Video_optical_flow_probe::pitchHead(*f.flow, 500), static_cast<float>(499.0 / 2 / kRate_hz));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Video_optical_flow::return_imu_pitch_avg_in_head_data fail, source data too short\n\r") !=
                  std::string::npos,
              samples == 499);
  }
}

TEST(ImuExtremePointsTest, DataWithoutAUsableBracketFails) {
  struct Case {
    const char* name;
    int samples;
    std::function<double(double)> pitch;
    const char* message;
  };
  const Case cases[] = {
      {"no data", 0, [](double) { return 0.0; }, "Video_optical_flow::return_pitch_extreme_point fail, load imu data first\n\r"},
      {"no swing", 2000, [](double) { return 0.2; }, "Video_optical_flow::return_pitch_extreme_point fail, data is too short to calculate\n\r"},
      // Rises above the upper level and ends there: one crossing only.
      {"one crossing", 2000, [](double t) { return t < 2.0 ? 0.2 : 0.2 + 0.3 * (t - 2.0); }, "fail, data is too short to calculate"},
      // Jumps above the level without a sample in its band, comes down
      // through it, goes back up through it: the highest sample of the
      // bracket is its first, so there is no rise to measure.
      {"extreme on bracket end", 2000,
       [](double t) { return t < 2.0 || t >= 4.0 ? 0.2 : t < 3.0 ? 0.8 - 0.6 * (t - 2.0)
                                                                 : 0.2 + 0.6 * (t - 3.0); },
       "fail, data is too short to calculate"},
  };
  for (const Case& c : cases) {
    Fixture f;
    writeImu(f.imu, c.samples, c.pitch);
    Video_optical_flow_probe::load(*f.flow);
    bool failed = false;
    testing::internal::CaptureStdout();
    try {
      Video_optical_flow_probe::pitchExtremes(*f.flow, 0.4f);
    } catch (const Offset_failure&) {
      failed = true;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(failed) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n"
                                                      << out;
  }
}
