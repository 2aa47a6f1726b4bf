/*
 * Checks that filterOccludedPoints drops points hidden behind nearer ones and keeps its pixel and
 * index lists in step. Scenes are built from camera-frame coordinates, projected to panorama
 * pixels under an identity pose and filtered in place, and the surviving indices are compared with
 * what the geometry predicts. The order in which points are added matters, because a test
 * recognises the wall, the plate or a probe point by its index.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FramePointProjection.h"
#include "OcclusionFilter.h"
#include "platform_win/DebugOutput.h"

using namespace cloudtint;

namespace {

// Points given in the camera frame, projected into the panorama as the
// colouring does (identity pose).
struct Scene {
  std::vector<ColoringPoint> cloud;
  void add(double x, double y, double z) {
    ColoringPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    cloud.push_back(p);
  }
  // The indices of the points that survive the filter.
  SelectedIndexList filtered(PixelList* keptPixels = nullptr, PixelList* allPixels = nullptr) const {
    // The list starts as 0, 1, 2 and so on, so a surviving index addresses both the cloud and the
    // unfiltered pixel list.
    SelectedIndexList indices(cloud.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::int32_t>(i);
    CameraPointList camera;
    PixelList pixels = projectFramePointsKeepCamera(cloud, indices, Eigen::Vector3d::Zero(),
                                                    Eigen::Matrix3d::Identity(), Eigen::Matrix4d::Identity(), camera,
                                                    false, cameraIntrinsics{}, {});
    if (allPixels) *allPixels = pixels;
    filterOccludedPoints(pixels, camera, indices);
    if (keptPixels) *keptPixels = pixels;
    return indices;
  }
};

// A wall 10 m ahead along +x (image centre column 1440), 0.05 m grid over
// |y|, |z| <= 3; the first 121 x 121 points of the scene.
void addWall(Scene& s) {
  for (int i = -60; i <= 60; ++i)
    for (int k = -60; k <= 60; ++k) s.add(10.0, 0.05 * i, 0.05 * k);
}

// Needs an ascending list, as binary_search does; the plate test checks that order by comparing
// neighbours.
bool contains(const SelectedIndexList& list, std::int32_t index) {
  return std::binary_search(list.begin(), list.end(), index);
}

}  // namespace

TEST(OcclusionFilter, PlateHidesTheWallBehindIt) {
  Scene s;
  addWall(s);
  const auto wallPoints = static_cast<std::int32_t>(s.cloud.size());
  // A plate 2 m in front of the wall: |y|, |z| <= 1 at x = 8, seen under
  // |y / x| <= 0.125, which covers the wall's |y|, |z| < 1.25.
  for (int i = -20; i <= 20; ++i)
    for (int k = -20; k <= 20; ++k) s.add(8.0, 0.05 * i, 0.05 * k);
  PixelList kept, all;
  const SelectedIndexList survivors = s.filtered(&kept, &all);
  // Each zone keeps clear of an edge. Hidden wall points are counted within 1.0, inside the 1.25
  // shadow; free ones from 1.8 to 2.8, between the shadow and the wall's rim at 3; plate points
  // within 0.9, short of its rim at 1.
  int hiddenKept = 0, besideDropped = 0, plateDropped = 0, plateInner = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.cloud.size()); ++i) {
    const ColoringPoint& p = s.cloud[static_cast<std::size_t>(i)];
    const bool survived = contains(survivors, i);
    if (i < wallPoints) {
      if (std::abs(p.y) < 1.0 && std::abs(p.z) < 1.0) hiddenKept += survived;
      if (std::abs(p.y) > 1.8 && std::abs(p.y) < 2.8 && std::abs(p.z) < 2.8) besideDropped += !survived;
    } else if (std::abs(p.y) < 0.9 && std::abs(p.z) < 0.9) {
      ++plateInner;
      plateDropped += !survived;
    }
  }
  EXPECT_EQ(hiddenKept, 0);
  EXPECT_EQ(besideDropped, 0);
  EXPECT_EQ(plateDropped, 0);
  // The inner plate has 35 x 35 = 1225 points, so this fails if the zero count above came from an
  // empty zone.
  EXPECT_GT(plateInner, 1000);
  // The kept pixels are those of the kept points, in input order.
  ASSERT_EQ(kept.size(), survivors.size());
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    EXPECT_EQ(kept[k], all[static_cast<std::size_t>(survivors[k])]);
    if (k > 0) EXPECT_LT(survivors[k - 1], survivors[k]);
  }
}

TEST(OcclusionFilter, DegenerateAndLoneNeighbourhoods) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> build;
    std::int32_t probe;  // the point whose fate is checked
    bool survives;
    bool nothingSurvives;
  };
  const Case cases[] = {
      {"a point far nearer than the wall behind it",
       [](Scene& s) {
         addWall(s);
         // Its line of sight meets the wall at 0.0125 / 2 * 10 = 0.0625, between the grid steps
         // 0.05 and 0.1. It is added after the wall, hence the probe index 121 * 121.
         s.add(2.0, 0.0125, 0.0125);
       },
       121 * 121, false, false},
      {"thirty points on a sphere around the camera",
       [](Scene& s) {
         // Signed permutations of (1, 4, 8): all exactly 9 m from the camera.
         std::array<double, 3> v = {1, 4, 8};
         // Six permutations with eight sign patterns could give 48 points; the limit stops at
         // three full permutations and six patterns of the fourth. 1 + 16 + 64 = 81 has an exact
         // root, so rounding cannot make the distances unequal.
         do {
           for (int signs = 0; signs < 8 && s.cloud.size() < 30; ++signs)
             s.add(signs & 1 ? -v[0] : v[0], signs & 2 ? -v[1] : v[1], signs & 4 ? -v[2] : v[2]);
         } while (std::next_permutation(v.begin(), v.end()));
         ASSERT_EQ(s.cloud.size(), 30u);
       },
       0, false, true},
      {"a single point", [](Scene& s) { s.add(3, 4, 1); }, 0, false, true},
      {"the nearest of unequal distances",
       [](Scene& s) {
         for (int i = 0; i < 10; ++i) s.add(5.0 + i, 0.001 * i, 0.0);  // one pixel column, distances 5..14
       },
       0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.build(s);
    const SelectedIndexList survivors = s.filtered();
    EXPECT_EQ(contains(survivors, c.probe), c.survives);
    if (c.nothingSurvives) EXPECT_TRUE(survivors.empty());
  }
}

TEST(OcclusionFilter, SameResultForOneAndSixThreads) {
  Scene s;
  addWall(s);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // C++ leaves the evaluation order of the arguments open, so another compiler may build another
  // scene from the same seed. The test only compares two runs over one scene.
  for (int i = 0; i < 4000; ++i) s.add(5.0 + 4.0 * std::abs(u(rng)), 2.5 * u(rng), 2.5 * u(rng));
  // The OpenMP setting would outlive this test, so it is read here and put back after the loop.
  const int saved = omp_get_max_threads();
  std::vector<SelectedIndexList> results;
  std::vector<PixelList> pixels;
  for (const int threads : {1, 6}) {
    omp_set_num_threads(threads);
    PixelList kept;
    results.push_back(s.filtered(&kept));
    pixels.push_back(kept);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(pixels[0], pixels[1]);
  // Equal lists would also come from a filter that drops everything or nothing; these two bounds
  // rule that out.
  EXPECT_GT(results[0].size(), 1000u);
  EXPECT_LT(results[0].size(), s.cloud.size());
}

TEST(OcclusionFilter, DebugLinesAndBadInput) {
  std::vector<std::string> lines;
  ql::platform::win::setDebugOutputSink([&](const std::string& text) { lines.push_back(text); });
  Scene s;
  s.add(3, 4, 1);
  s.filtered();
  PixelList none;
  CameraPointList noCamera;
  SelectedIndexList noIndex;
  filterOccludedPoints(none, noCamera, noIndex);
  // The sink holds a reference to lines, so it is detached before the assertions, which can end
  // the test early.
  ql::platform::win::setDebugOutputSink({});
  // Each of the two calls emits three lines: time, count before, count after. The second call's
  // counts therefore start at lines[4].
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("\n单轮用时：", 0), 0u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::string("秒").size()), "秒");
  EXPECT_EQ(lines[1], "\nA、原始可见点有1个");
  EXPECT_EQ(lines[2], "\nB、筛选后可见点有0个");
  EXPECT_EQ(lines[4], "\nA、原始可见点有0个");
  EXPECT_TRUE(none.empty() && noIndex.empty());

  PixelList pixels = {{1, 2}, {3, 4}};
  SelectedIndexList indices = {5, 6};
  // shortList has one camera point for two pixels; twoValues has a second point with two
  // coordinates instead of three. Both calls must throw before either list is changed.
  const CameraPointList shortList = {{1, 2, 3}};
  const CameraPointList twoValues = {{1, 2, 3}, {1, 2}};
  EXPECT_THROW(filterOccludedPoints(pixels, shortList, indices), std::invalid_argument);
  EXPECT_THROW(filterOccludedPoints(pixels, twoValues, indices), std::invalid_argument);
  EXPECT_EQ(indices, (SelectedIndexList{5, 6}));
  EXPECT_EQ(pixels.size(), 2u);
}
