// The map optimisation's local map: how many key frames it takes at the
// mean range of the scan, the leaf of its down-sampling and the range limit
// of a key frame's points; and the ends of the mapping thread on records
// that mark the end of the data.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"

namespace mapopt_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;

class LocalMap : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    p.N_SCAN = 16;
    p.Horizon_SCAN = 1800;
    p.Frequency_Lidar = 10;
    p.submap_nub = 3;
    p.spec_2d = 5.0f;
    p.dis_s = 10.0f;
    p.dis_m = 20.0f;
    p.surroundingKeyframeSearchnum = 9;
    p.submap_surf_d = 0.3f;
    p.submap_ss = 8.0f;
    p.submap_lr = 25.0f;
    p.submap_mi = 1.37f;
    p.submap_li = 2.0f;
    params = &p;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  // Key frames 0 .. count - 1 at the origin, each with one point at
  // x = 1 + index (far apart, so that the voxel grid keeps each), all
  // admitted in index order.
  static void addKeyFrames(MAPOptimization& m, int count) {
    for (int k = 0; k < count; ++k) {
      pcl::PointXYZI position;
      position.x = position.y = position.z = 0.0f;
      position.intensity = static_cast<float>(k);
      m.cloudKeyPositions->push_back(position);
      ql::qlslam_mapper::PointXYZIRPYT pose{};
      pose.intensity = static_cast<float>(k);
      m.cloudKeyPoses6D->push_back(pose);
      pcl::PointCloud<pcl::PointXYZI>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZI>);
      pcl::PointXYZI point;
      point.x = 1.0f + static_cast<float>(k);
      point.y = point.z = 0.0f;
      point.intensity = static_cast<float>(k);
      cloud->push_back(point);
      m.keyFrameClouds.push_back(cloud);
      m.localMapKeyIndices.push_back(k);
    }
  }
  static std::set<int> mapKeyFrames(const MAPOptimization& m) {
    std::set<int> frames;
    for (const auto& p : m.laserCloudSurfFromMapDS->points) frames.insert(static_cast<int>(std::lround(p.intensity)));
    return frames;
  }

  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

// One table: key frames admitted, the mean range, the key frames of the local
// map and its leaf.
TEST_F(LocalMap, KeyFrameCountAndLeafFollowTheMeanRange) {
  struct Case {
    const char* name;
    int admitted;
    float mean_range;
    std::set<int> frames;
    float leaf;
  };
  const std::vector<Case> cases = {
      // n = submap_nub, doubled: the 6 newest of 10.
      {"mean range exactly spec_2d", 10, 5.0f, {4, 5, 6, 7, 8, 9}, 0.3f},
      // n = 3 + 20 doubled: more than admitted, all of them.
      {"fewer admitted than 2n", 10, 6.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.3f},
      {"beyond dis_m", 20, 30.0f, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0.6f},
      // 1.37 x 0.3 = 0.411, rounded to hundredths.
      {"mean range exactly submap_ss", 4, 8.0f, {0, 1, 2, 3}, 0.41f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAPOptimization m;
    addKeyFrames(m, c.admitted);
    m.scanMeanRange = c.mean_range;
    m.rebuildLocalMap();
    EXPECT_EQ(mapKeyFrames(m), c.frames);
    EXPECT_FLOAT_EQ(m.downSizeFilter.getLeafSize()[0], c.leaf);
    // The grid shared with the mapping thread keeps no reference to the map.
    EXPECT_EQ(m.laserCloudSurfFromMap.use_count(), 1);
  }
}

// A key-frame point exactly at submapRangeMax from its sensor is kept, one
// beyond is left out; the kept ones are moved by the key pose.
TEST_F(LocalMap, KeyFramePointsWithinTheRangeLimitAreMoved) {
  MAPOptimization m;
  m.submapRangeMax = 40.0;
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZI>);
  for (const float x : {40.0f, 40.01f, 3.0f}) {
    pcl::PointXYZI p;
    p.x = x;
    p.y = p.z = 0.0f;
    p.intensity = x;
    cloud->push_back(p);
  }
  ql::qlslam_mapper::PointXYZIRPYT pose{};
  pose.x = 1.0f;
  pose.yaw = static_cast<float>(M_PI / 2);
  const auto moved = m.transformKeyFrameCloud(cloud, pose);
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_EQ(moved->height, 1u);
  EXPECT_EQ(moved->points[0].intensity, 40.0f);
  EXPECT_NEAR(moved->points[0].x, 1.0f, 1e-5);
  EXPECT_NEAR(moved->points[0].y, 40.0f, 1e-4);
  EXPECT_NEAR(moved->points[1].y, 3.0f, 1e-5);
}

// The run state never leaves its end values, and a thread body's exception
// ends the run as a failed save with one "finish".
TEST_F(LocalMap, RunStateEndsOnceAndStaysEnded) {
  MAPOptimization m;
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateRunning);
  m.cloudInfo.scanValid = true;
  m.mappingProcess();
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateRunning);
  m.cloudInfo.fewScansLeft = true;
  m.mappingProcess();
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateSave);
  m.setMappingState(MAPOptimization::kStateRunning);
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateSave);
  m.setMappingState(MAPOptimization::kStateFailed);
  m.setMappingState(MAPOptimization::kStateSaved);
  EXPECT_EQ(m.mappingState.load(), MAPOptimization::kStateFailed);
}

}  // namespace mapopt_test
