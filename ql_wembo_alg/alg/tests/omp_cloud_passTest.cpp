// Grazing-point marking of raw K7 frames and their pre-processing into scans.
#include "source/omp_cloud_pass.h"

#include <gtest/gtest.h>

#include <cmath>

#include "util/inline_helpers.h"
#include "wembo_refine/Preprocess.h"

namespace {

using Frame = pcl::PointCloud<LivoxPointXYZIRT>;

LivoxPointXYZIRT pt(float x, float y, float z, std::uint16_t line, double t_ns, float intensity = 10.0f) {
  LivoxPointXYZIRT p{};
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  p.line = line;
  p.timestamp = t_ns;
  return p;
}

// One line of n points; point `centre` is at `p`, its neighbours at p -+ step,
// the others beyond 5 m and off to the side (along y). The centre's
// neighbours are examined too: their chords to those far points cross the
// ray, so they stay unmarked and only the centre can be.
std::shared_ptr<Frame> line_around(int n, int centre, Eigen::Vector3f p, Eigen::Vector3f step, double dt_ns = 1000) {
  auto f = std::make_shared<Frame>();
  for (int i = 0; i < n; ++i) {
    Eigen::Vector3f q = p + step * static_cast<float>(i - centre);
    if (std::abs(i - centre) > 1)
      q = Eigen::Vector3f(0.0f, 20.0f + i, 0.0f);
    f->push_back(pt(q.x(), q.y(), q.z(), 1, i * dt_ns));
  }
  return f;
}

}  // namespace

TEST(OmpCloudPass, MarksGrazingPointsOnly) {
  const Eigen::Vector3f ahead(2.0f, 0.0f, 0.0f);
  const Eigen::Vector3f along(0.1f, 0.0f, 0.0f);
  const Eigen::Vector3f across(0.0f, 0.1f, 0.0f);
  struct Case {
    const char* what;
    std::shared_ptr<Frame> frame;
    int index;
    bool marked;
  };
  const Case cases[] = {
      {"neighbours along the ray (0 deg)", line_around(12, 5, ahead, along), 5, true},
      {"neighbours across the ray (90 deg)", line_around(12, 5, ahead, across), 5, false},
      {"line of 11 points", line_around(11, 5, ahead, along), 5, false},
      {"at 5 m", line_around(12, 5, Eigen::Vector3f(5.0f, 0, 0), along), 5, false},
      {"at 4.9 m", line_around(12, 5, Eigen::Vector3f(4.9f, 0, 0), along), 5, true},
      {"neighbours within 4 cm", line_around(12, 5, ahead, Eigen::Vector3f(0.03f, 0, 0)), 5, false},
      {"neighbours 50 us apart", line_around(12, 5, ahead, along, 25000), 5, true},
      {"neighbours more than 50 us apart", line_around(12, 5, ahead, along, 25001), 5, false},
      {"first point of the line", line_around(12, 0, ahead, along), 0, false},
      {"last point of the line", line_around(12, 11, ahead, along), 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame before = *c.frame;
    omp_cloud_pass(c.frame);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const auto& a = before[i];
      const auto& b = (*c.frame)[i];
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.line, b.line);
      EXPECT_EQ(a.timestamp, b.timestamp);
      if (static_cast<int>(i) == c.index)
        EXPECT_EQ(b.intensity, c.marked ? -1.0f : 10.0f);
      else
        EXPECT_EQ(b.intensity, 10.0f) << i;
    }
  }
}

TEST(OmpCloudPass, LinesAreSeparate) {
  // Interleaved lines: line 1 runs along the ray, line 2 across it.
  auto f = std::make_shared<Frame>();
  for (int i = 0; i < 14; ++i) {
    f->push_back(pt(1.0f + 0.1f * i, 0.0f, 0.0f, 1, i * 1000.0));
    f->push_back(pt(2.0f, 0.1f * i, 0.0f, 2, i * 1000.0));
  }
  omp_cloud_pass(f);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ((*f)[2 * i].intensity, (i == 0 || i == 13) ? 10.0f : -1.0f) << i;
    EXPECT_EQ((*f)[2 * i + 1].intensity, 10.0f) << i;
  }
}

TEST(PreprocessLivoxHandler, KeepsOnlyUsablePointsWithTheirTimes) {
  Preprocess pre;
  pre.blind = 0.5;
  pre.scan_line = 3;
  auto f = std::make_shared<Frame>();
  f->push_back(pt(1, 1, 1, 0, 1e6));               // 0: time origin, never kept
  f->push_back(pt(3, 0, 0, 0, 1e6 + 2500));        // 1: kept
  f->push_back(pt(3, 0, 0, 1, 1e6 + 5000));        // 2: same as the point before
  f->push_back(pt(50.1f, 0, 0, 1, 1e6 + 7500));    // 3: beyond 50 m
  f->push_back(pt(0.3f, 0.3f, 0, 2, 1e6 + 9000));  // 4: within blind
  f->push_back(pt(4, 0, 0, 3, 1e6 + 9500));        // 5: line not below scan_line
  f->push_back(pt(30, 40, 0, 2, 2e6, -1.0f));      // 6: exactly 50 m, a marked grazing point
  auto scan = std::make_shared<Preprocess::PointCloudXYZI>();
  pre.livox_handler(f, scan);
  ASSERT_EQ(scan->size(), 2u);
  EXPECT_EQ((*scan)[0].x, 3.0f);
  EXPECT_FLOAT_EQ((*scan)[0].curvature, 0.0025f);
  EXPECT_EQ((*scan)[1].y, 40.0f);
  EXPECT_EQ((*scan)[1].intensity, -1.0f);
  EXPECT_FLOAT_EQ((*scan)[1].curvature, 1.0f);
  EXPECT_EQ((*scan)[1].normal_z, 0.0f);
}

TEST(SprintfSInline, FormatsIntoTheBufferOrFails) {
  char buf[18];
  EXPECT_EQ(sprintf_s_inline(buf, sizeof(buf), "%f", 1700000100.25), 17);
  EXPECT_STREQ(buf, "1700000100.250000");
  char small[17];
  EXPECT_EQ(sprintf_s_inline(small, sizeof(small), "%f", 1700000100.25), -1) << "no room for the terminating zero";
  EXPECT_STREQ(small, "");
  EXPECT_EQ(sprintf_s_inline(nullptr, 4, "x"), -1);
}
