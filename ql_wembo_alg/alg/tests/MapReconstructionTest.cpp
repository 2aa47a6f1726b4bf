// The map kept in step with the pose graph: the pose lists rewritten from the
// optimised vertices, the live-view corrections, the rebuild of the voxel map
// at most once per interval and from the right cells, the insertion of each
// scan, and the preview thread reading beside all of it.
#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "BackEndTestSupport.h"
#include "InputTestSupport.h"
#include "RunTestSupport.h"
#include "frontend/Estimator.h"
#include "map/MapCloud.h"
#include "run/qltransmissionmanager.h"

using backend_test::BackEndRun;
using backend_test::pose_at;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Installs a fresh voxel map in the process-wide estimator and points the
// map cells at a scratch folder; both are put back afterwards.
class MapFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_map_ = estimator_instance().ivox;
    IvoxOptions o;
    o.resolution = 0.5f;
    o.nearby_type = 1;
    map = std::make_shared<Ivox>(o);
    estimator_instance().ivox = map;
    map_clouds.clear();
    map_clouds.set_root_path(scratch.path().u8string() + "/");
    map_clouds.set_capacity(1000);
  }
  void TearDown() override {
    estimator_instance().ivox = saved_map_;
    map_clouds.clear();
    mapping_finished_flag = false;
  }
  // Every point of the voxel map, by intensity.
  std::multiset<float> map_intensities() const {
    std::multiset<float> out;
    for (const auto& cell : map->cell_list)
      for (const auto& p : cell.second.points) out.insert(p.intensity);
    return out;
  }
  static IvoxPoint point(float x, float y, float z, float intensity) {
    IvoxPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.intensity = intensity;
    return p;
  }

  ScratchDir scratch;
  std::shared_ptr<Ivox> map;

 private:
  std::shared_ptr<Ivox> saved_map_;
};

// n frames 1 m apart, key frames at the even ones, the graph holding the
// poses moved by shift (as an optimisation would).
void fill_frames(BackEndRun& b, int n, const Eigen::Vector3d& shift) {
  for (int i = 0; i < n; ++i) {
    b.graph->addVertex(Eigen::Affine3d(pose_at(i + shift.x(), shift.y(), shift.z())));
    b.run.poses.push_back(pose_at(i));
    b.run.lidar_poses.push_back(pose_at(i));
    b.run.key_pose_times.push_back(0.1 * i);
    if (i % 2 == 0) {
      b.run.key_frame_indices.push_back(i);
      b.run.lidar_key_poses.push_back(pose_at(i));
    }
  }
}

}  // namespace

using MapReconstruction = MapFixture;

TEST_F(MapReconstruction, RebuildsAtMostOncePerIntervalOfEachKind) {
  struct Case {
    const char* name;
    bool loop;
    bool gnss;
    std::vector<double> newest_times;  // one call per entry, with the flags set again
    int rebuilds;
    double loop_stamp;
    double gnss_stamp;
  };
  const Case cases[] = {
      {"loop changes 10 s apart", true, false, {40.0, 50.0}, 1, 40.0, 0.0},
      {"loop changes 31 s apart", true, false, {40.0, 71.0}, 2, 71.0, 0.0},
      {"both kinds, both intervals passed", true, true, {100.0}, 1, 100.0, 100.0},
      {"gnss only, its interval not passed", false, true, {50.0}, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    BackEndRun b;
    b.run.params.reconstruct_ikdtree_duration = 30.0;
    b.run.params.gps_reconstruct_ikdtree_duration = 60.0;
    fill_frames(b, 3, Eigen::Vector3d::Zero());
    LogCapture log;
    for (double t : c.newest_times) {
      b.run.key_pose_times.back() = t;
      b.run.pose_graph_dirty_flag = c.loop;
      b.run.gnss_factor_added_flag = c.gnss;
      b.run.reconstruct_map();
      EXPECT_FALSE(b.run.pose_graph_dirty_flag || b.run.gnss_factor_added_flag) << c.name;
    }
    EXPECT_EQ(log.count("reconstruct map"), c.rebuilds) << c.name;
    EXPECT_EQ(log.count("finish map reconstruction"), c.rebuilds) << c.name;
    EXPECT_DOUBLE_EQ(b.run.last_loop_rebuild_time, c.loop_stamp) << c.name;
    EXPECT_DOUBLE_EQ(b.run.last_gnss_rebuild_time, c.gnss_stamp) << c.name;
  }
}

TEST_F(MapReconstruction, PoseListsFollowTheGraphAndShownChunksGetCorrections) {
  BackEndRun b;
  b.run.extrinsic_t = Eigen::Vector3d(0.0, 0.0, 0.5);
  const Eigen::Vector3d shift(0.0, 0.3, -0.1);
  fill_frames(b, 13, shift);
  b.run.live_view_chunk_frames = {0, 6, 12};
  const auto old_lidar = b.run.lidar_poses;

  // Nothing changed in the graph: nothing happens.
  b.run.reconstruct_map();
  EXPECT_TRUE(b.run.live_view_corrections.empty());

  b.run.pose_graph_dirty_flag = true;
  b.run.reconstruct_map();
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_TRUE(b.run.poses[i].isApprox(pose_at(static_cast<double>(i) + shift.x(), shift.y(), shift.z())));
    EXPECT_TRUE(b.run.lidar_poses[i].isApprox(b.run.poses[i] * b.run.extrinsic_matrix()));
  }
  for (std::size_t j = 0; j < b.run.key_frame_indices.size(); ++j)
    EXPECT_EQ(b.run.lidar_key_poses[j], b.run.lidar_poses[static_cast<std::size_t>(b.run.key_frame_indices[j])]);
  ASSERT_EQ(b.run.live_view_corrections.size(), 1u);
  const auto& set = *b.run.live_view_corrections.front();
  ASSERT_EQ(set.size(), 3u);
  int chunk = 0;
  for (const auto& [key, correction] : set) {
    EXPECT_EQ(key, chunk);
    const std::size_t frame = static_cast<std::size_t>(b.run.live_view_chunk_frames[static_cast<std::size_t>(chunk)]);
    EXPECT_TRUE((correction * old_lidar[frame]).isApprox(b.run.lidar_poses[frame], 1e-12));
    ++chunk;
  }
}

TEST_F(MapReconstruction, RebuildTakesTheCellsOfTheSearchedPoseList) {
  for (bool vehicle : {false, true}) {
    BackEndRun b;
    b.run.params.vehicleMode = vehicle;
    b.run.params.filter_size_ikdtree = 0.1;
    b.run.voxel_filter_c.setLeafSize(0.1f, 0.1f, 0.1f);
    fill_frames(b, 4, Eigen::Vector3d::Zero());
    map_clouds.clear();
    // Cell k: one point 2 m to the side of its frame, intensity k.
    for (int k = 0; k < 4; ++k) {
      pcl::PointCloud<pcl::PointXYZINormal> cell;
      cell.push_back(point(0.0f, 2.0f, 0.0f, static_cast<float>(k)));
      map_clouds.push_back(cell);
    }
    map->reset();
    map->add_points({point(50.0f, 50.0f, 0.0f, 99.0f)}, point(0, 0, 0, 0));

    b.run.rebuild_voxel_map();
    const std::multiset<float> want = vehicle ? std::multiset<float>{0.0f, 1.0f, 2.0f, 3.0f}
                                              : std::multiset<float>{0.0f, 2.0f};
    EXPECT_EQ(map_intensities(), want) << (vehicle ? "vehicle" : "key frames");
    // Each point placed by its own frame's pose.
    IvoxPointVector found;
    ASSERT_TRUE(map->closest_point(point(2.0f, 2.0f, 0.0f, 0.0f), found, 1, 0.01));
    EXPECT_FLOAT_EQ(found.front().intensity, 2.0f);
  }
}

TEST_F(MapReconstruction, ScanPointsEnterTheMapUnlessTheirVoxelBoxHoldsANearPoint) {
  MappingProcess run;
  run.params.filter_size_map = 0.5;  // voxel centre of the points below: (0.25, 0.25, 0.25)
  Estimator& est = estimator_instance();
  est.scan_world->clear();
  const float c = 0.25f;
  struct Case {
    const char* name;
    IvoxPointVector near;
    bool inserted;
  };
  const Case cases[] = {
      {"no near point", {}, true},
      {"nearest point 1.8 leaves away along x, another in the box", {point(c + 0.9f, c, c, 0), point(c + 0.1f, c, c, 0)}, true},
      {"nearest point in the box", {point(c + 0.1f, c, c, 0)}, false},
      {"a later near point in the box", {point(c + 0.3f, c, c, 0), point(c, c - 0.2f, c, 0)}, false},
      {"near points all outside the box", {point(c + 0.3f, c, c, 0), point(c, c + 0.5f, c, 0)}, true},
  };
  est.nearest_points.clear();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    est.scan_world->push_back(point(0.1f, 0.2f, 0.3f, static_cast<float>(i)));
    est.nearest_points.push_back(cases[i].near);
  }
  run.scan_point_count = static_cast<std::int32_t>(std::size(cases));
  run.add_scan_to_map();
  const std::multiset<float> in_map = map_intensities();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(in_map.count(static_cast<float>(i)), cases[i].inserted ? 1u : 0u) << cases[i].name;
  est.nearest_points.clear();
  est.scan_world->clear();
}

// Run under the thread sanitizer: the preview reads the pose lists, the shown
// chunks and the corrections while the factor step and the reconstruction
// write them.
TEST_F(MapReconstruction, PreviewReadsBesideTheFactorStepAndTheReconstruction) {
  QLTransmissionManager::instance()->setIsQueueMode(false);
  BackEndRun b;
  b.run.params.m2_map_save_min_dis = 0.0;
  b.run.params.m2_map_save_max_dis = 100.0;
  b.run.params.loop_descriptor_config.sub_frame_num = 1;
  std::thread preview([&b] { MappingProcess::live_view_thread(&b.run, std::chrono::milliseconds(1)); });
  for (int i = 0; i < 60; ++i) {
    pcl::PointCloud<pcl::PointXYZINormal> cell;
    cell.push_back(point(1.0f, 0.0f, 0.0f, 1.0f));
    map_clouds.push_back(cell);
    b.step(pose_at(0.6 * i));
    if (i % 5 == 4) {
      b.run.pose_graph_dirty_flag = true;
      b.run.reconstruct_map();
    }
    if (i == 30) {
      // Let the preview show a chunk before going on, so that it overlaps the rest.
      EXPECT_TRUE(run_test::waitFor([&b] {
        std::lock_guard<std::mutex> lock(b.run.pose_lists_mutex);
        return !b.run.live_view_chunk_frames.empty();
      }));
    }
  }
  b.run.stop_flag = true;
  preview.join();
  EXPECT_EQ(b.run.poses.size(), 60u);
}
