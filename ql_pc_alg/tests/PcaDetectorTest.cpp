// The line-segment detector: two walls seen from above, with their
// directions checked against OpenCV's probabilistic Hough transform on a
// rasterised top view, and its steps on small clouds built to sit on each
// rule's edge.
#include "ql_pc_alg/PCA_Detector.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <pcl/common/common.h>

#include "PcaDetectorSteps.h"
#include "ql_test/PythonOracle.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Segments = std::vector<std::vector<float>>;

constexpr double kPiDeg = 3.14159265358979323846 / 180.0;

struct Wall {
  Eigen::Vector2d start, end;
};

// Vertical walls of `height_m` from `base_z`, in rows 5 cm apart with
// points every 5 cm along each row, as scan lines lie: every row starts at
// its own offset (multiples of 0.618 x 5 cm) and ends at the wall's end.
// Gaussian noise of 5 mm across the wall.
Cloud wallCloud(const std::vector<Wall>& walls, double base_z, double height_m, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.005);
  Cloud c;
  for (const Wall& w : walls) {
    const double length = (w.end - w.start).norm();
    const Eigen::Vector2d along = (w.end - w.start) / length;
    const Eigen::Vector2d normal(-along.y(), along.x());
    const int rows = static_cast<int>(std::lround(height_m / 0.05));
    for (int k = 0; k <= rows; ++k) {
      std::vector<double> at = {0.0};
      for (double a = std::fmod(0.0309 * k, 0.05); a < length; a += 0.05)
        if (a > 0.0) at.push_back(a);
      at.push_back(length);
      for (const double a : at) {
        const Eigen::Vector2d p = w.start + along * a + normal * noise(rng);
        c.push_back({static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(base_z + 0.05 * k)});
      }
    }
  }
  return c;
}

// Two walls 4 m and 6 m long at right angles, turned by 25 degrees, their
// near ends 0.5 m from the corner they would meet in, away from the origin.
std::vector<Wall> perpendicularWalls() {
  const Eigen::Vector2d corner(12.0, -7.0);
  const Eigen::Vector2d u(std::cos(25 * kPiDeg), std::sin(25 * kPiDeg));
  const Eigen::Vector2d v(-u.y(), u.x());
  return {{corner + 0.5 * u, corner + 4.5 * u}, {corner + 0.5 * v, corner + 6.5 * v}};
}

double distance2d(const std::vector<float>& s, int end, const Eigen::Vector2d& p) {
  return std::hypot(s[3 * end] - p.x(), s[3 * end + 1] - p.y());
}

TEST(PcaDetectorTest, PerpendicularWallsGiveTheirSegments) {
  const std::vector<Wall> walls = perpendicularWalls();
  const Cloud cloud = wallCloud(walls, 2.0, 3.0, 7);
  Eigen::Vector4f lo, hi;
  pcl::getMinMax3D(cloud, lo, hi);
  const float middleZ = (lo.z() + hi.z()) / 2.0f;

  // An output that already holds a segment keeps it in front.
  const std::vector<float> old = {1, 2, 3, 4, 5, 6};
  Segments out = {old};
  ASSERT_TRUE(PCA_Detector(cloud, 0, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], old);

  ql_test::PythonOracle oracle;
  {
    std::ofstream xy(oracle.path("xy.txt"));
    for (const pcl::PointXYZ& p : cloud.points) xy << p.x << ' ' << p.y << '\n';
  }
  std::vector<double> segmentAngles;
  for (std::size_t s = 1; s < out.size(); ++s) {
    const std::vector<float>& seg = out[s];
    ASSERT_EQ(seg.size(), 6u);
    EXPECT_EQ(seg[2], middleZ);
    EXPECT_EQ(seg[5], middleZ);
    // Each segment belongs to one wall; its ends lie near the wall's ends,
    // in either order. The statistical outlier removal (50 neighbours, one
    // standard deviation) drops the last 4 to 8 cm of an evenly sampled wall,
    // whose end points have the largest neighbour distances, so the ends come
    // within two spacings (10 cm), not one.
    const double length = std::hypot(seg[3] - seg[0], seg[4] - seg[1]);
    const Wall& w = length > 5.0 ? walls[1] : walls[0];
    const double straight = std::max(distance2d(seg, 0, w.start), distance2d(seg, 1, w.end));
    const double crossed = std::max(distance2d(seg, 0, w.end), distance2d(seg, 1, w.start));
    EXPECT_LE(std::min(straight, crossed), 0.10) << "segment " << s << " length " << length;
    segmentAngles.push_back(std::fmod(std::atan2(seg[4] - seg[1], seg[3] - seg[0]) / kPiDeg + 360.0, 180.0));
  }
  EXPECT_GT(std::abs(std::hypot(out[1][3] - out[1][0], out[1][4] - out[1][1]) -
                     std::hypot(out[2][3] - out[2][0], out[2][4] - out[2][1])),
            1.0)
      << "one segment per wall";

  // Top view at 2 cm a pixel; the angles of the Hough segments in the
  // image's x right, y down frame turn back into the cloud's frame.
  ASSERT_EQ(oracle.run(R"(
import numpy as np
import cv2
xy = np.loadtxt('xy.txt')
px = np.floor((xy - xy.min(axis=0)) / 0.02).astype(int) + 5
img = np.zeros((px[:, 1].max() + 6, px[:, 0].max() + 6), np.uint8)
img[px[:, 1], px[:, 0]] = 255
lines = cv2.HoughLinesP(img, 1, np.pi / 1800, 80, minLineLength=100, maxLineGap=5)
for x1, y1, x2, y2 in lines[:, 0]:
    print('%.4f' % (np.degrees(np.arctan2(y2 - y1, x2 - x1)) % 180.0))
)"),
            0)
      << oracle.log();
  std::istringstream houghOut(oracle.log());
  std::vector<double> houghAngles;
  for (double a; houghOut >> a;) houghAngles.push_back(a);
  ASSERT_FALSE(houghAngles.empty()) << oracle.log();
  for (const double a : segmentAngles) {
    double best = 180.0;
    for (const double h : houghAngles) {
      const double d = std::abs(a - h);
      best = std::min(best, std::min(d, 180.0 - d));
    }
    EXPECT_LE(best, 1.0) << "segment at " << a << " degrees";
  }
}

TEST(PcaDetectorTest, OtherAxesKeepTheirCoordinateAtTheMiddle) {
  // The walls laid on their side: seen along y (type 2) and along x (type 4)
  // they give the same segments, the looked-along coordinate at the middle.
  const Cloud upright = wallCloud(perpendicularWalls(), 2.0, 3.0, 11);
  struct Case {
    int axisType;
    int along;  // index of the coordinate looked along
  };
  for (const Case c : {Case{2, 1}, Case{4, 0}}) {
    SCOPED_TRACE(c.axisType);
    Cloud turned;
    for (const pcl::PointXYZ& p : upright.points) {
      pcl::PointXYZ q = p;
      std::swap(q.data[2], q.data[c.along]);
      turned.push_back(q);
    }
    Eigen::Vector4f lo, hi;
    pcl::getMinMax3D(turned, lo, hi);
    const float middle = (lo[c.along] + hi[c.along]) / 2.0f;
    Segments out;
    ASSERT_TRUE(PCA_Detector(turned, c.axisType, out));
    ASSERT_EQ(out.size(), 2u);
    for (const std::vector<float>& s : out) {
      EXPECT_EQ(s[c.along], middle);
      EXPECT_EQ(s[3 + c.along], middle);
    }
  }
}

TEST(PcaDetectorTest, EmptyInputAndUnknownAxisGiveFalseAndLeaveTheOutput) {
  const Segments old = {{1, 2, 3, 4, 5, 6}};
  const Cloud walls = wallCloud(perpendicularWalls(), 0.0, 3.0, 3);
  Cloud nans;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 10; ++i) nans.push_back({nan, 1.0f, nan});
  struct Case {
    const char* what;
    const Cloud* cloud;
    int axisType;
  };
  const Cloud empty;
  const std::vector<Case> cases = {{"empty input", &empty, 0}, {"no finite point", &nans, 0}, {"axis type 1", &walls, 1}, {"axis type 3", &walls, 3}, {"axis type -1", &walls, -1}, {"axis type 5", &walls, 5}};
  for (const Case& c : cases) {
    Segments out = old;
    EXPECT_FALSE(PCA_Detector(*c.cloud, c.axisType, out)) << c.what;
    EXPECT_EQ(out, old) << c.what;
  }
}

TEST(PcaDetectorTest, MinimumRegionSizeFollowsTheCloudSize) {
  struct Case {
    int n, want;
  };
  const std::vector<Case> cases = {{0, 100}, {250000, 100}, {299999, 100}, {300000, 150}, {300001, 200}, {400000, 200}, {499999, 200}, {500000, 250}, {600000, 300}, {1000000, 500}, {1000001, 500}, {1002000, 400}, {1200000, 400}};
  for (const Case& c : cases) EXPECT_EQ(pca_detector::minRegionSize(c.n), c.want) << c.n;
}

// A flat rectangle of points at 1 cm spacing in the z = 0 plane, turned by
// 30 degrees and moved to `at`.
void addRectangle(Cloud& c, double length, double width, const Eigen::Vector2d& at) {
  const Eigen::Rotation2Dd turn(30 * kPiDeg);
  for (int i = 0; i <= std::lround(length / 0.01); ++i)
    for (int k = 0; k <= std::lround(width / 0.01); ++k) {
      const Eigen::Vector2d p = at + turn * Eigen::Vector2d(0.01 * i, 0.01 * k);
      c.push_back({static_cast<float>(p.x()), static_cast<float>(p.y()), 0.0f});
    }
}

TEST(PcaDetectorTest, RegionsMustBeLongAndNarrow) {
  struct Case {
    double length, width;
    bool kept;
  };
  const std::vector<Case> cases = {{1.0, 0.25, false}, {1.0, 0.15, true}, {0.15, 0.1, false}, {0.25, 0.19, true}};
  Cloud::Ptr projected(new Cloud);
  std::vector<pcl::PointIndices> regions;
  for (std::size_t r = 0; r < cases.size(); ++r) {
    const std::size_t first = projected->size();
    addRectangle(*projected, cases[r].length, cases[r].width, Eigen::Vector2d(5.0 * r, 0.0));
    pcl::PointIndices region;
    for (std::size_t i = first; i < projected->size(); ++i) region.indices.push_back(static_cast<pcl::index_t>(i));
    regions.push_back(region);
  }
  pcl::Indices discarded = pca_detector::discardedRegionPoints(projected, regions);
  std::sort(discarded.begin(), discarded.end());
  for (std::size_t r = 0; r < cases.size(); ++r) {
    const bool dropped = std::binary_search(discarded.begin(), discarded.end(), regions[r].indices.front()) &&
                         std::binary_search(discarded.begin(), discarded.end(), regions[r].indices.back());
    EXPECT_EQ(!dropped, cases[r].kept) << cases[r].length << " x " << cases[r].width;
  }
}

// Points on a line along x at 1 cm spacing from `x0`, at y.
void addLine(Cloud& c, int count, double x0, double y) {
  for (int i = 0; i < count; ++i) c.push_back({static_cast<float>(x0 + 0.01 * i), static_cast<float>(y), 0.0f});
}

TEST(PcaDetectorTest, DensityClustersOfMoreThanOneHundredPointsAreMeasured) {
  Cloud::Ptr inliers(new Cloud);
  addLine(*inliers, 100, 0.0, 0.0);
  addLine(*inliers, 101, 0.0, 1.0);
  const std::vector<pcl::Indices> clusters = pca_detector::densityClusters(inliers, 0.05, 5);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].size(), 100u);
  EXPECT_EQ(clusters[1].size(), 101u);

  const Eigen::Vector3f origin(10.0f, 20.0f, 30.0f);
  Segments out;
  ASSERT_TRUE(pca_detector::measureClusters(inliers, clusters, origin, 2, 7.5f, out));
  ASSERT_EQ(out.size(), 1u) << "only the cluster of 101 points";
  const std::vector<float>& s = out[0];
  const float xs[2] = {std::min(s[0], s[3]), std::max(s[0], s[3])};
  EXPECT_NEAR(xs[0], 10.0f, 1e-4);
  EXPECT_NEAR(xs[1], 11.0f, 1e-4);
  EXPECT_NEAR(s[1], 21.0f, 1e-4);
  EXPECT_NEAR(s[4], 21.0f, 1e-4);
  EXPECT_EQ(s[2], 7.5f);
  EXPECT_EQ(s[5], 7.5f);

  Segments none;
  EXPECT_FALSE(pca_detector::measureClusters(inliers, {clusters[0]}, origin, 2, 7.5f, none));
  EXPECT_TRUE(none.empty());
}

TEST(PcaDetectorTest, DensityClusterSeedsBelowTheCountStayFree) {
  // Point 0 sits 4 cm before a dense run and finds only itself and one
  // more: it seeds nothing but joins the run's cluster through point 1. The
  // lone point 3 m away stays in no cluster.
  Cloud::Ptr c(new Cloud);
  c->push_back({0.06f, 0.0f, 0.0f});
  addLine(*c, 20, 0.1, 0.0);
  c->push_back({3.0f, 0.0f, 0.0f});
  addLine(*c, 6, 1.0, 0.0);
  const std::vector<pcl::Indices> clusters = pca_detector::densityClusters(c, 0.05, 5);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].front(), 1) << "seeded by point 1";
  EXPECT_EQ(clusters[0].size(), 21u);
  EXPECT_NE(std::find(clusters[0].begin(), clusters[0].end(), 0), clusters[0].end());
  EXPECT_EQ(clusters[1].front(), 22);
  EXPECT_EQ(clusters[1].size(), 6u);
}

}  // namespace
