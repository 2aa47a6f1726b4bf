// The map point filter of map saving: empty and tiny inputs, the unchanged
// point near its centroid, the smoothing of a noisy plane, the band bounds,
// the density test with its absorption, and the key-frame counts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"

namespace mapfilter_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIK;
using IKCloud = pcl::PointCloud<PointXYZIK>;

PointXYZIK mfPoint(float x, float y, float z, int id, int key = 0) {
  PointXYZIK p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.data[3] = 7.5f;
  p.intensity = static_cast<float>(id);
  p.keyframe_index = key;
  return p;
}

// The output points by their id (intensity).
std::map<int, PointXYZIK> mfById(const IKCloud& cloud) {
  std::map<int, PointXYZIK> out;
  for (const PointXYZIK& p : cloud.points) out[static_cast<int>(p.intensity)] = p;
  return out;
}

class MapPointFilter : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    ParamServer::instance()->surf_num = 5;
    ParamServer::instance()->scan_s_search_n = 5;
    m = std::make_unique<MAPOptimization>();
    m->mapFilterThreads = 1;
    m->keyFrameCounts.assign(4, MAPOptimization::KeyFrameCount{});
    // No density test (every point high above the reference), no absorption.
    prm.maxCentroidDist = 10.0f;
    prm.refHeight = -100.0f;
    prm.absorbDistSqTh = 0.0f;
  }
  void TearDown() override {
    m.reset();
    ParamServer::releaseInstance();
  }
  IKCloud::Ptr run(const IKCloud& in) {
    IKCloud::Ptr input(new IKCloud(in));
    IKCloud::Ptr output(new IKCloud);
    m->qlCloud_filter_opt(input, output, prm);
    return output;
  }

  std::unique_ptr<MAPOptimization> m;
  MAPOptimization::QlcloudFilterParams prm;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(MapPointFilter, EmptyAndTinyInputs) {
  // Empty: the output keeps what it held, no log line.
  IKCloud::Ptr input(new IKCloud);
  IKCloud::Ptr output(new IKCloud);
  output->push_back(mfPoint(1, 2, 3, 9));
  m->qlCloud_filter_opt(input, output, prm);
  EXPECT_EQ(output->size(), 1u);
  EXPECT_EQ(log.text().find("qlCloud_filter"), std::string::npos);

  // Five points: no search finds more than five, nothing comes out.
  IKCloud five;
  for (int i = 0; i < 5; ++i) five.push_back(mfPoint(0.1f * i, 0.013f * i * i, 0.0f, i));
  EXPECT_TRUE(run(five)->empty());
  const std::string text = log.text();
  const std::size_t line = text.find("qlCloud_filter inputSize: ");
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_NE(text.find(" 5 ", line), std::string::npos) << text;
  EXPECT_NE(text.find("outIndex:  0", line), std::string::npos) << text;

  // Six points: the sample is the neighbour of rank 3 alone, so each point
  // farther than 5 mm from it moves onto it; one within 5 mm stays.
  IKCloud six;
  const float xs[6] = {0.0f, 0.001f, 0.002f, 0.003f, 0.5f, 0.6f};
  for (int i = 0; i < 6; ++i) six.push_back(mfPoint(xs[i], 0.0f, 0.0f, i, 1));
  const IKCloud::Ptr out = run(six);
  ASSERT_EQ(out->size(), 6u);
  const std::map<int, PointXYZIK> byId = mfById(*out);
  EXPECT_EQ(byId.at(0).x, 0.0f);  // 3 mm from its sample: unchanged
  EXPECT_EQ(byId.at(0).data[3], 7.5f);
  EXPECT_EQ(byId.at(0).keyframe_index, 1);
  // Point 5 (at 0.6): ranks 0.6, 0.5, 0.003, 0.002 -> moves onto 0.002.
  EXPECT_NEAR(byId.at(5).x, 0.002f, 1e-7);
  // Point 4 (at 0.5): ranks 0.5, 0.6, 0.003, 0.002 -> onto 0.002.
  EXPECT_NEAR(byId.at(4).x, 0.002f, 1e-7);
  EXPECT_EQ(m->keyFrameCounts[1].keptCount, 6);
}

TEST_F(MapPointFilter, NoisyPlaneComesOutCloserToItAndCountsAddUp) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  IKCloud plane;
  int id = 0;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j, ++id) plane.push_back(mfPoint(0.05f * i, 0.05f * j, 1.0f + noise(rng), id, id % 4));
  const auto rms = [](const IKCloud& c) {
    double s = 0.0;
    for (const PointXYZIK& p : c.points) s += (p.z - 1.0) * (p.z - 1.0);
    return std::sqrt(s / static_cast<double>(c.size()));
  };
  m->mapFilterThreads = 0;  // the runtime's team
  const IKCloud::Ptr out = run(plane);
  ASSERT_GT(out->size(), plane.size() * 9 / 10);
  std::printf("plane rms %.4f m -> %.4f m, %zu of %zu points\n", rms(plane), rms(*out), out->size(), plane.size());
  EXPECT_LT(rms(*out), 0.5 * rms(plane));
  int kept = 0;
  for (const auto& c : m->keyFrameCounts) kept += c.keptCount;
  EXPECT_EQ(static_cast<std::size_t>(kept), out->size());
  EXPECT_EQ(out->width, out->size());
  EXPECT_EQ(out->height, 1u);
}

TEST_F(MapPointFilter, BandBoundsAreProcessedAndPointsOutsideAreNot) {
  IKCloud row;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j < 5; ++j) row.push_back(mfPoint(0.05f * i, 0.05f * j, 0.0f, 100 * i + j));
  prm.useBand = true;
  prm.bandAlongX = true;
  prm.bandMin = 0.5f;  // column 10
  prm.bandMax = 1.5f;  // column 30
  const std::map<int, PointXYZIK> byId = mfById(*run(row));
  for (int i = 0; i <= 40; ++i) {
    const bool inside = 0.05f * i >= 0.5f && 0.05f * i <= 1.5f;
    EXPECT_EQ(byId.count(100 * i + 2), inside ? 1u : 0u) << i;
  }
  EXPECT_EQ(byId.count(100 * 10 + 2), 1u);
  EXPECT_EQ(byId.count(100 * 30 + 2), 1u);
  // Along y the same points lie inside a band of their y values.
  prm.bandAlongX = false;
  prm.bandMin = 0.05f;
  prm.bandMax = 0.1f;
  const std::map<int, PointXYZIK> alongY = mfById(*run(row));
  EXPECT_EQ(alongY.size(), 2u * 41u);
}

// A low point in a sparse area is dropped, but the close points it absorbed
// (just above the height band, so they skip the density test) are not
// output either; without absorption they are.
TEST_F(MapPointFilter, SparseLowPointIsDroppedButAbsorbsItsCloseNeighbours) {
  prm.refHeight = 0.0f;
  prm.heightBand = 20.0f;
  IKCloud cloud;
  cloud.push_back(mfPoint(0.0f, 0.0f, 19.999f, 0));  // low, first in the loop
  for (int i = 1; i <= 3; ++i) cloud.push_back(mfPoint(0.001f * i, 0.0f, 20.001f, i));
  for (int i = 4; i < 10; ++i) cloud.push_back(mfPoint(1.0f * i, 0.0f, 25.0f, i));
  struct Case {
    float absorb;
    std::size_t closeOut;  // of the three close points
  };
  for (const Case c : {Case{0.0001f, 0}, Case{0.0f, 3}}) {
    SCOPED_TRACE(c.absorb);
    prm.absorbDistSqTh = c.absorb;
    const std::map<int, PointXYZIK> byId = mfById(*run(cloud));
    EXPECT_EQ(byId.count(0), 0u);  // sixth neighbour 4 m away: sparse
    EXPECT_EQ(byId.count(1) + byId.count(2) + byId.count(3), c.closeOut);
    EXPECT_EQ(byId.count(7), 1u);  // high: no density test
  }
}

// A point 1 m above a dense patch is farther than maxCentroidDist from its
// sampled neighbours' centroid: dropped, while the patch stays.
TEST_F(MapPointFilter, PointFarFromItsCentroidIsDroppedEvenWhereDense) {
  IKCloud cloud;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) cloud.push_back(mfPoint(0.05f * i, 0.05f * j, 0.0f, 10 * i + j));
  cloud.push_back(mfPoint(0.175f, 0.175f, 1.0f, 999));
  prm.maxCentroidDist = 0.5f;
  const std::map<int, PointXYZIK> byId = mfById(*run(cloud));
  EXPECT_EQ(byId.count(999), 0u);
  EXPECT_EQ(byId.size(), 64u);
}

}  // namespace mapfilter_test
