#include "wembo_refine/GnssProcess.h"

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include <string>
#include <vector>

#include "InputTestSupport.h"

using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// One RTK line: time, x, y, z, three unused fields, status, three unused
// fields; with standard deviations a 12th unused field and sd x, y, z.
std::string rtk_line(double t, double x, double y, double z, int status, const double* sd = nullptr) {
  std::string line = fmt::format("{:.3f} {:.4f} {:.4f} {:.4f} 0 0 0 {} 0 0 0", t, x, y, z, status);
  if (sd)
    line += fmt::format(" 0 {:.6f} {:.6f} {:.6f}", sd[0], sd[1], sd[2]);
  return line + "\n";
}

void prepare(GnssProcess& gnss, const ScratchDir& dir, bool segments = false, bool front = false) {
  gnss.prepare_gps_buffer(0.0, dir.path().u8string() + "/", Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                          Eigen::Vector3d::Zero(), true, segments, front, 0.7f, 0.4f, 0.0016f, 0.0064f);
}

}  // namespace

TEST(GnssInput, ReadsOnlyFixedSolutionsInTimeOrder) {
  ScratchDir dir;
  std::string text;
  text += rtk_line(100.0, 500000.0, 4000000.0, 50.0, 4);
  text += rtk_line(100.1, 500000.5, 4000000.0, 50.0, 5);  // float solution: skipped silently
  text += rtk_line(100.2, 500001.0, 4000000.5, 50.25, 4);
  text += rtk_line(100.15, 500001.0, 4000000.5, 50.25, 4);  // back in time
  text += rtk_line(100.3, 500002.0, 4000000.5, 50.25, 1);   // sets no time: next line is still accepted
  text += rtk_line(100.25, 500002.0, 4000001.0, 50.5, 4);
  text += "100.26 500002 4000001 50.5 0 0 0 4\n";       // too few fields
  text += "nan 500002 4000001 50.5 0 0 0 4 0 0 0\n";    // unreadable time
  text += "100.27 500002 4000001 inf 0 0 0 4 0 0 0\n";  // unreadable position
  text += "\n";
  std::string crlf = rtk_line(100.25, 500003.0, 4000001.0, 50.5, 4);  // equal time: accepted
  crlf.insert(crlf.size() - 1, "\r");
  text += crlf;
  dir.write("post_data.rtk.txt", text);

  GnssProcess gnss;
  LogCapture log;
  prepare(gnss, dir);
  ASSERT_EQ(gnss.gps_buffer.size(), 4u);
  EXPECT_EQ(gnss.gps_origin, Eigen::Vector3d(500000.0, 4000000.0, 50.0));
  const GpsData& first = gnss.gps_buffer[0];
  EXPECT_EQ(first.x, 0.0f);
  EXPECT_EQ(first.y, 0.0f);
  EXPECT_EQ(first.z, 0.0f);
  EXPECT_FLOAT_EQ(gnss.gps_buffer[1].x, 1.0f);
  EXPECT_FLOAT_EQ(gnss.gps_buffer[1].y, 0.5f);
  EXPECT_FLOAT_EQ(gnss.gps_buffer[1].z, 0.25f);
  EXPECT_DOUBLE_EQ(gnss.gps_buffer[2].time, 100.25);
  EXPECT_FLOAT_EQ(gnss.gps_buffer[3].x, 3.0f);
  for (const GpsData& fix : gnss.gps_buffer) {
    EXPECT_EQ(fix.cov_x, 0.0004f);
    EXPECT_EQ(fix.cov_y, 0.0004f);
    EXPECT_EQ(fix.cov_z, 0.0025f);
    EXPECT_EQ(fix.segment, 0);
    EXPECT_TRUE(fix.valid);
  }
  EXPECT_EQ(log.count("gps time error: 100.2 100.15"), 1) << log.text();
  EXPECT_EQ(log.count("gps time error"), 1);
  EXPECT_EQ(log.count("gps_buffer size after read and basic filter: 4"), 1);
  EXPECT_EQ(log.count("threshold_gpgst"), 0) << "no line with standard deviations";
  EXPECT_EQ(log.count("gps buffer available size final: 4"), 1);
  EXPECT_EQ(gnss.gps_initialization_flag, 0);
  EXPECT_EQ(gnss.copy_gps_buffer().size(), 4u);
}

TEST(GnssInput, MissingOrEmptyFileGivesFailureFlag) {
  ScratchDir dir;
  {
    GnssProcess gnss;
    LogCapture log;
    prepare(gnss, dir);
    EXPECT_EQ(gnss.gps_initialization_flag, -1);
    EXPECT_TRUE(gnss.gps_buffer.empty());
    EXPECT_EQ(log.count("can not open gps file: " + dir.path().u8string() + "/post_data.rtk.txt"), 1);
    EXPECT_EQ(log.count("gps buffer available size final: 0"), 1);
    EXPECT_EQ(log.count("gps_initialization_flag = -1"), 1);
  }
  for (const std::string text : {std::string(), rtk_line(1.0, 1, 2, 3, 5) + rtk_line(2.0, 1, 2, 3, 2)}) {
    dir.write("post_data.rtk.txt", text);
    GnssProcess gnss;
    LogCapture log;
    prepare(gnss, dir);
    EXPECT_EQ(log.count("gps buffer available size final: 0"), 1);
    EXPECT_EQ(gnss.gps_initialization_flag, -1);
    EXPECT_TRUE(gnss.gps_buffer.empty());
  }
  {
    // An unknown product type stops before the file is read; the flag stays 0.
    dir.write("post_data.rtk.txt", rtk_line(1.0, 1, 2, 3, 4));
    GnssProcess gnss;
    gnss.set_product_type(5);
    LogCapture log;
    prepare(gnss, dir);
    EXPECT_EQ(log.count("mode_cur error: 5"), 1);
    EXPECT_EQ(gnss.gps_initialization_flag, 0);
    EXPECT_TRUE(gnss.gps_buffer.empty());
  }
}

TEST(GnssInput, StandardDeviationsSwitchOnTheGpgstFilter) {
  ScratchDir dir;
  const double sd[] = {0.01, 0.02, 0.03};
  std::string text = rtk_line(1.0, 0, 0, 0, 4) + rtk_line(1.1, 0, 0, 0, 4, sd) + rtk_line(1.2, 0, 0, 0, 4);
  dir.write("post_data.rtk.txt", text);
  GnssProcess gnss;
  LogCapture log;
  prepare(gnss, dir);
  ASSERT_EQ(gnss.gps_buffer.size(), 3u);
  EXPECT_EQ(gnss.gps_buffer[1].cov_x, static_cast<float>(0.01 * 0.01));
  EXPECT_EQ(gnss.gps_buffer[1].cov_y, static_cast<float>(0.02 * 0.02));
  EXPECT_EQ(gnss.gps_buffer[1].cov_z, static_cast<float>(0.03 * 0.03));
  EXPECT_EQ(gnss.gps_buffer[0].cov_z, 0.0025f);
  EXPECT_EQ(log.count("threshold_gpgst"), 1) << "the filter runs over the whole buffer";
  EXPECT_EQ(log.count("temp_num1"), 2) << "11-field lines take part in the histogram";
}

TEST(GnssInput, GpgstQuantileThresholds) {
  // Vertical variances chosen half-way between histogram steps of 1e-4, so
  // every key is unambiguous: 0.00205 -> 21, 0.00305 -> 31, ...
  struct Group {
    double var_z;
    int count;
  };
  struct Case {
    const char* name;
    std::vector<Group> groups;
    const char* threshold_line;
    int invalid;
  };
  const Case cases[] = {
      // 80 % at key 21: the 70 % quantile 0.0021 lies between the bounds.
      {"quantile kept", {{0.00205, 8}, {0.01005, 2}}, "threshold_gpgst: 0.0021", 2},
      // Below the lower bound: clamped up to 0.0016.
      {"lower clamp", {{0.00105, 10}}, "threshold_gpgst: 0.0016", 0},
      // 70 % quantile 0.0081 > 0.0064: the 40 % quantile 0.0031 is raised to 0.0064.
      {"upper fallback clamped", {{0.00305, 5}, {0.00805, 3}, {0.02005, 2}}, "threshold_gpgst: 0.0064", 5},
      // The 40 % quantile itself above 0.0064 is kept.
      {"upper fallback kept", {{0.00305, 3}, {0.00805, 5}, {0.02005, 2}}, "threshold_gpgst: 0.0081", 2},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::string text;
    double t = 10.0;
    for (const auto& g : c.groups)
      for (int k = 0; k < g.count; ++k) {
        const double sd[] = {0.01, 0.01, std::sqrt(g.var_z)};
        text += rtk_line(t, 0, 0, 0, 4, sd);
        t += 0.125;
      }
    dir.write("post_data.rtk.txt", text);
    GnssProcess gnss;
    LogCapture log;
    prepare(gnss, dir);
    EXPECT_EQ(log.count(c.threshold_line), 1) << c.name << "\n"
                                              << log.text();
    int invalid = 0;
    for (const auto& fix : gnss.gps_buffer)
      invalid += fix.valid ? 0 : 1;
    EXPECT_EQ(invalid, c.invalid) << c.name;
    const int total = static_cast<int>(gnss.gps_buffer.size());
    EXPECT_EQ(log.count(fmt::format("gps buffer available size after gpgst filter: {}", total - c.invalid)), 1)
        << c.name;
  }
}

TEST(GnssInput, SegmentFilterAroundJumpsAndShortStretches) {
  // 8 Hz fixes (0.125 s steps, exact in binary) for 100 s, a 1 m jump at 50 s.
  GnssProcess gnss;
  for (int k = 0; k < 800; ++k) {
    GpsData fix;
    fix.time = k * 0.125;
    fix.x = static_cast<float>(k * 0.125) + (k >= 400 ? 1.0f : 0.0f);
    fix.valid = 1;
    gnss.gps_buffer.push_back(fix);
  }
  LogCapture log;
  gnss.gps_data_error_process();
  EXPECT_EQ(log.count("gps_data_error_process."), 1);
  for (int k = 0; k < 800; ++k) {
    const GpsData& fix = gnss.gps_buffer[static_cast<std::size_t>(k)];
    // Segment 0 spans 0..49.875 s and keeps its beginning; it loses the
    // fixes less than 10 s before its end (t > 39.875). Segment 1 spans
    // 50..99.75 s (the last fix is handled apart) and loses t < 60 and
    // t > 89.75. The last fix is always invalid.
    bool expected_valid;
    if (k < 400)
      expected_valid = k <= 319;
    else if (k < 799)
      expected_valid = k >= 480 && k <= 718;
    else
      expected_valid = false;
    EXPECT_EQ(bool(fix.valid), expected_valid) << "index " << k;
    EXPECT_EQ(fix.segment, k < 400 ? 0 : 1) << "index " << k;
  }

  // A stretch shorter than 30 s loses every fix.
  GnssProcess short_run;
  for (int k = 0; k < 600; ++k) {
    GpsData fix;
    fix.time = k * 0.125;
    fix.x = static_cast<float>(k * 0.125) + (k >= 160 ? 2.0f : 0.0f);  // jump at 20 s
    fix.valid = 1;
    short_run.gps_buffer.push_back(fix);
  }
  short_run.gps_data_error_process();
  for (int k = 0; k < 160; ++k)
    EXPECT_FALSE(short_run.gps_buffer[static_cast<std::size_t>(k)].valid) << k;
  EXPECT_TRUE(short_run.gps_buffer[300].valid);
  // A slow move of more than 0.5 m over 0.25 s or more is no jump.
  GnssProcess slow;
  for (int k = 0; k < 3; ++k) {
    GpsData fix;
    fix.time = k * 0.25;
    fix.x = static_cast<float>(k);
    fix.valid = 1;
    slow.gps_buffer.push_back(fix);
  }
  slow.gps_data_error_process();
  EXPECT_EQ(slow.gps_buffer[2].segment, 0);
}

TEST(GnssInput, FrontRemovalAfterLongGaps) {
  ScratchDir dir;
  std::string text;
  for (int k = 0; k <= 80; ++k)  // 0..10 s
    text += rtk_line(k * 0.125, k * 0.1, 0, 0, 4);
  for (int k = 0; k <= 80; ++k)  // 50..60 s, after a 40 s gap
    text += rtk_line(50.0 + k * 0.125, 20 + k * 0.1, 0, 0, 4);
  dir.write("post_data.rtk.txt", text);
  GnssProcess gnss;
  LogCapture log;
  prepare(gnss, dir, false, true);
  ASSERT_EQ(gnss.gps_buffer.size(), 162u);
  EXPECT_EQ(log.count("gps_front_removal."), 1);
  int invalid = 0;
  for (const auto& fix : gnss.gps_buffer) {
    const bool removed = fix.time >= 50.0 && fix.time < 53.0;
    EXPECT_EQ(bool(fix.valid), !removed) << fix.time;
    invalid += fix.valid ? 0 : 1;
  }
  EXPECT_EQ(invalid, 24);
  EXPECT_EQ(log.count("gps buffer available size final: 138"), 1);
}
