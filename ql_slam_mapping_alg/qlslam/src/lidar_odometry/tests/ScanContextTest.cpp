// Scan Context descriptors: the grid cells of single points, the column shift
// of a turned cloud and its distance, empty descriptors, the search's
// thresholds and windows, and the descriptor store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "config/ParamServer.h"
#include "scancontext/ScanContext.h"

namespace scancontext_test {

using namespace ql::qlslam_mapper;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

constexpr int kRings = 20;
constexpr int kSectors = 60;
constexpr float kRadius = 80.0f;

pcl::PointXYZI scPoint(double x, double y, double z) {
  pcl::PointXYZI p;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.z = static_cast<float>(z);
  p.intensity = 0.0f;
  return p;
}

// One point in the middle of every cell with a height of its own, the whole
// scene turned by `sectors` sector angles; seeded, so every call with the
// same seed gives the same heights.
Cloud scCellCloud(int sectors, unsigned seed, double radiusScale = 1.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> height(-3.0, 6.0);
  Cloud c;
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSectors; ++j) {
      const double r = (i + 0.5) * kRadius / kRings * radiusScale;
      const double a = ((j + sectors + 0.5) * 360.0 / kSectors) * M_PI / 180.0;
      const double z = height(rng);
      if (j % 7 == 3) continue;  // some empty columns
      c.push_back(scPoint(r * std::cos(a), r * std::sin(a), z));
    }
  return c;
}

class ScanContext : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->PC_NUM_RING = kRings;
    params->PC_NUM_SECTOR = kSectors;
    params->PC_MAX_RADIUS = kRadius;
    params->NUM_EXCLUDE_RECENT = 0;
    params->NUM_CANDIDATES_FROM_TREE = 10;
    params->SEARCH_RATIO = 0.1f;
    params->SC_DIST_THRES = 0.2f;
    p = ScanContextParams::from(*params);
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  ParamServer* params = nullptr;
  ScanContextParams p;
};

TEST_F(ScanContext, SinglePointsFallInTheirCells) {
  struct Case {
    double x, y;
    int ring, sector;  // -1: left out
  };
  const double sector = 360.0 / kSectors;
  const auto at = [](double r, double deg) {
    return std::pair<double, double>{r * std::cos(deg * M_PI / 180.0), r * std::sin(deg * M_PI / 180.0)};
  };
  const Case cases[] = {
      {static_cast<double>(kRadius), 0.0, kRings - 1, 0},  // exactly the radius, azimuth 0
      {10.0, 0.0, 2, 0},
      {0.0, 10.0, 2, 14},   // 90 degrees is the top of sector 14
      {-10.0, 0.0, 2, 29},  // 180
      {0.0, -10.0, 2, 44},  // 270
      {at(30, 3.5 * sector).first, at(30, 3.5 * sector).second, 7, 3},
      {at(30, 180 + 2.5 * sector).first, at(30, 180 + 2.5 * sector).second, 7, 32},
      {at(30, 90 + 1.5 * sector).first, at(30, 90 + 1.5 * sector).second, 7, 16},
      {at(30, 360 - 0.5 * sector).first, at(30, 360 - 0.5 * sector).second, 7, kSectors - 1},
      {0.99, 0.0, -1, -1},   // within 1 m
      {80.01, 0.0, -1, -1},  // beyond the radius
      {1.0, 0.0, 0, 0},      // 1 m exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    Cloud cloud;
    cloud.push_back(scPoint(c.x, c.y, 2.5));
    const ScanContextDescriptor d = scanContextDescriptor(p, cloud);
    ASSERT_EQ(d.rows(), kRings);
    ASSERT_EQ(d.cols(), kSectors);
    if (c.ring < 0) {
      EXPECT_EQ(d.cwiseAbs().sum(), 0.0);
      continue;
    }
    EXPECT_EQ(d(c.ring, c.sector), 2.5);
    EXPECT_EQ(d.cwiseAbs().sum(), 2.5);
  }
  // The highest point of a cell wins; a cell with only negative heights keeps
  // them, an empty one is 0.
  Cloud cloud;
  for (double z : {1.0, 3.0, 2.0}) cloud.push_back(scPoint(10.0, 0.1, z));
  cloud.push_back(scPoint(-10.0, 0.1, -4.0));
  const ScanContextDescriptor d = scanContextDescriptor(p, cloud);
  EXPECT_EQ(d(2, 0), 3.0);
  EXPECT_EQ(d(2, 29), -4.0);
  EXPECT_EQ(d(5, 5), 0.0);
}

TEST_F(ScanContext, TurnedCloudShiftsTheColumnsAndMatchesAtItsShift) {
  const ScanContextDescriptor base = scanContextDescriptor(p, scCellCloud(0, 7));
  for (const int k : {0, 1, 13, 59}) {
    SCOPED_TRACE(k);
    const ScanContextDescriptor turned = scanContextDescriptor(p, scCellCloud(k, 7));
    EXPECT_EQ(turned, scanContextShift(base, k));
    const std::pair<double, int> d = scanContextDistance(p, turned, base);
    EXPECT_NEAR(d.first, 0.0, 1e-12);
    EXPECT_EQ(d.second, k);
    EXPECT_EQ(scanContextAlign(scanContextSectorKey(turned), scanContextSectorKey(base)), k);

    // Through the store: the turned cloud finds the first one with the yaw of
    // k sector angles.
    ScanContextStore store(*params);
    store.scanContextMakeAndStore(scCellCloud(0, 7));
    store.scanContextMakeAndStore(scCellCloud(k, 7));
    const std::pair<int, float> found = store.scanContextFindLoop(1, 0, 1);
    EXPECT_EQ(found.first, 0);
    EXPECT_NEAR(found.second, static_cast<float>(k * 6.0 * M_PI / 180.0), 1e-6);
  }
  // A descriptor against itself: 0 at shift 0.
  const std::pair<double, int> self = scanContextDistance(p, base, base);
  EXPECT_NEAR(self.first, 0.0, 1e-12);
  EXPECT_EQ(self.second, 0);
  // Keys are the row and column means.
  EXPECT_NEAR(scanContextRingKey(base)(4), base.row(4).mean(), 1e-12);
  EXPECT_NEAR(scanContextSectorKey(base)(9), base.col(9).mean(), 1e-12);
  // A shift of n moves column j to column (j + n) mod sectors.
  const ScanContextDescriptor s = scanContextShift(base, 5);
  EXPECT_EQ(s.col(7), base.col(2));
  EXPECT_EQ(s.col(2), base.col(kSectors - 3));
}

TEST_F(ScanContext, EmptyDescriptorHasNoKeyLengthAndRanksFirstButNeverMatches) {
  Cloud unseen;
  unseen.push_back(scPoint(0.5, 0.2, 1.0));
  unseen.push_back(scPoint(100.0, 3.0, 1.0));
  unseen.push_back(scPoint(0.0, -0.9, 4.0));
  const ScanContextDescriptor empty = scanContextDescriptor(p, unseen);
  EXPECT_TRUE(empty.isZero(0.0));
  const ScanContextDescriptor full = scanContextDescriptor(p, scCellCloud(0, 3));
  EXPECT_EQ(scanContextKeyDistance(scanContextRingKey(empty), scanContextRingKey(full)), -1.0);
  EXPECT_EQ(scanContextKeyDistance(scanContextRingKey(full), scanContextRingKey(empty)), -1.0);
  EXPECT_NEAR(scanContextKeyDistance(scanContextRingKey(full), scanContextRingKey(full)), 0.0, 1e-12);
  // No column non-zero in both: not a number, and never the best.
  EXPECT_TRUE(std::isnan(scanContextDirectDistance(empty, full)));
  EXPECT_EQ(scanContextDistance(p, full, empty).first, 10000000.0);

  // The store holds an identical frame (1) and an empty one (2); the empty one
  // ranks first, so with one candidate compared nothing matches, with two the
  // identical one does.
  ScanContextStore store(*params);
  store.scanContextMakeAndStore(scCellCloud(0, 9));
  store.scanContextMakeAndStore(scCellCloud(0, 3));
  store.scanContextMakeAndStore(unseen);
  store.scanContextMakeAndStore(scCellCloud(0, 3));
  EXPECT_EQ(store.descriptors.size(), 4u);
  EXPECT_EQ(store.ringKeys.size(), 4u);
  EXPECT_EQ(store.sectorKeys.size(), 4u);
  params->NUM_CANDIDATES_FROM_TREE = 1;
  EXPECT_EQ(store.scanContextFindLoop(3, 1, 2).first, -1);
  params->NUM_CANDIDATES_FROM_TREE = 2;
  EXPECT_EQ(store.scanContextFindLoop(3, 1, 2).first, 1);
}

TEST_F(ScanContext, SearchNeedsMoreThanTheRecentCountAndANonEmptyWindow) {
  params->NUM_EXCLUDE_RECENT = 50;
  ScanContextStore store(*params);
  for (int i = 0; i < 50; ++i) store.scanContextMakeAndStore(scCellCloud(0, 100u + static_cast<unsigned>(i)));
  // 50 stored: the query of the last against the first few finds nothing.
  EXPECT_EQ(store.scanContextFindLoop(49, 5, 5).first, -1);
  store.scanContextMakeAndStore(scCellCloud(0, 105));  // the same as entry 5
  EXPECT_EQ(store.scanContextFindLoop(50, 5, 5).first, 5);

  struct Window {
    int cand, span;
    int found;
  };
  const Window windows[] = {
      {5, 0, -1},    // [5, 5): empty
      {60, 10, -1},  // [50, 50): empty
      {52, 3, -1},   // [49, 50): only entry 49
      {8, 3, 5},     // [5, 11)
      {8, 2, -1},    // [6, 10)
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(testing::Message() << w.cand << " " << w.span);
    EXPECT_EQ(store.scanContextFindLoop(50, w.cand, w.span).first, w.found);
  }
  // The threshold: the best distance must lie below it.
  params->SC_DIST_THRES = 0.0f;
  EXPECT_EQ(store.scanContextFindLoop(50, 5, 5).first, -1);
}

}  // namespace scancontext_test
