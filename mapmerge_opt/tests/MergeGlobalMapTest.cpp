// Global map building: frames and key frames of every data set, the split of
// a data set's cloud into the clouds of its poses by 10 ms time bin, the map
// file's removal, failures and cancel.
#include "MergeRunTestSupport.h"

#include "map/GlobalMapCached.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iomanip>

namespace {

namespace fs = std::filesystem;
using merge_test::contains;
using merge_test::expectCancelAtEveryQuery;
using merge_test::ScratchDir;
using merge_test::Stages;

// A turn of `degrees` about an oblique axis, then a shift.
Eigen::Matrix4d posePlaced(double x, double degrees) {
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.translate(Eigen::Vector3d(x, -2.0 * x + 1.0, 0.5 * x));
  p.rotate(Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()));
  return p.matrix();
}

pcl::PointXYZL pointAt(float x, float y, float z, float time, std::uint32_t label) {
  pcl::PointXYZL p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.data[3] = time;
  p.label = label;
  return p;
}

// Every pose `spacing` seconds from `start`, each with `per_frame` points
// stamped exactly with its pose time.
struct Track {
  std::vector<double> times;
  std::vector<Eigen::Matrix4d> poses;
  MergeCloud cloud;
};

Track track(std::size_t n, double start = 0.0, double spacing = 0.1, int per_frame = 0) {
  Track t;
  for (std::size_t i = 0; i < n; ++i) {
    const double time = start + spacing * static_cast<double>(i);
    t.times.push_back(time);
    t.poses.push_back(posePlaced(static_cast<double>(i), 7.0 * static_cast<double>(i)));
    for (int j = 0; j < per_frame; ++j)
      t.cloud.push_back(pointAt(static_cast<float>(i) + 0.1f * j, 1.0f, -0.5f * j, static_cast<float>(time),
                                static_cast<std::uint32_t>(t.cloud.size())));
  }
  return t;
}

// Data sets with their map files, and the global map they are built into
// (its frame-cloud cache in a folder of its own).
struct GlobalMapRun {
  ScratchDir dir{"global_map"};
  mapmerge_opt merge;
  std::unique_ptr<GlobalMapCached> map;

  GlobalMapRun() {
    fs::create_directories(cacheFolder());
    map = std::make_unique<GlobalMapCached>(64, cacheFolder().wstring() + L"/");
  }
  fs::path cacheFolder() const { return dir.file("pcd"); }
  fs::path mapFile(std::size_t i) const { return dir.file("set" + std::to_string(i)) / "map.pcd"; }
  // The cache file of frame i (frames with points only).
  fs::path frameFile(std::size_t i) const { return cacheFolder() / (std::to_string(i) + ".pcd"); }

  EachData& add(const Track& t, double base_time = 1.8e9) {
    const std::size_t i = merge.each_data.size();
    fs::create_directories(dir.file("set" + std::to_string(i)));
    MergeCloud cloud = t.cloud;
    EXPECT_EQ(merge.save_cloud(mapFile(i).wstring(), cloud, 7), 1);
    EachData d;
    d.data_path = dir.file("set" + std::to_string(i)).wstring();
    d.lidar_base_time = base_time;
    d.poses_time = t.times;
    d.lidar_poses = t.poses;
    merge.each_data.push_back(d);
    merge.data_num = static_cast<int>(merge.each_data.size());
    return merge.each_data.back();
  }
  int run() { return Stages::global_map(merge, *map); }
  std::vector<int> keys() const {
    std::vector<int> k;
    for (std::uint64_t g = 0; g < map->get_key_num(); ++g) k.push_back(map->get_key_index_at(g));
    return k;
  }
};

TEST(MergeGlobalMap, FramesAndKeyFramesOfEveryDataSet) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<int> keys;
  };
  const std::vector<Case> cases = {
      {"one pose", {1}, {0}},
      {"25 poses", {25}, {0, 10, 20, 24}},
      {"12 and 3 poses", {12, 3}, {0, 10, 11, 12, 14}},
      {"11 and 10 poses", {11, 10}, {0, 10, 11, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalMapRun run;
    std::vector<Track> tracks;
    for (std::size_t b = 0; b < c.sizes.size(); ++b) {
      tracks.push_back(track(c.sizes[b], 3.0 * static_cast<double>(b), 0.1, 2));
      run.add(tracks.back(), 1.8e9 + 100.0 * static_cast<double>(b));
    }
    vkhost_testkit::RecordingProgress progress;
    run.merge.progress_callback = &progress;
    ql_test::SpdlogCapture log;
    ASSERT_EQ(run.run(), 1);
    EXPECT_EQ(run.keys(), c.keys);
    std::uint64_t frame = 0;
    for (std::size_t b = 0; b < c.sizes.size(); ++b) {
      EXPECT_FALSE(fs::exists(run.mapFile(b)));
      EXPECT_TRUE(run.merge.each_data[b].cloud && run.merge.each_data[b].cloud->empty());
      for (std::size_t i = 0; i < c.sizes[b]; ++i, ++frame) {
        EXPECT_EQ(run.map->get_data_index_at(frame), static_cast<int>(b));
        EXPECT_EQ(run.map->get_base_time_at(frame), 1.8e9 + 100.0 * static_cast<double>(b));
        EXPECT_EQ(run.map->get_time_at(frame), tracks[b].times[i]);
        EXPECT_EQ(run.map->get_pose_at(frame), tracks[b].poses[i]);
        EXPECT_EQ(run.map->get_origin_pose_at(frame), tracks[b].poses[i]);
        EXPECT_EQ(run.map->get_cloud_at(frame).size(), 2u) << frame;
      }
    }
    EXPECT_EQ(run.map->get_pose_num(), frame);
    EXPECT_EQ(log.countLine(fmt::format("global map key frame size: {} frame size: {}", c.keys.size(), frame)), 1);
    EXPECT_EQ(progress.percents().front(), 20.0f);
    EXPECT_EQ(progress.percents().back(), 30.0f);
    if (c.sizes.size() == 2) {
      const std::vector<float> two_sets = {20, 20, 21, 23, 25, 26, 28, 30};
      EXPECT_EQ(progress.percents(), two_sets);
    }
  }
}

// A frame holds the points of its pose's 10 ms bin moved into the pose's
// frame; numpy reads the cache file and recomputes both the bin choice and
// the transform.
TEST(MergeGlobalMap, FramePointsLieInTheirPoseFrame) {
  GlobalMapRun run;
  Track t;
  t.times = {12.3449, 12.36};
  t.poses = {posePlaced(3.0, 40.0), posePlaced(-2.0, -75.0)};
  const std::vector<float> point_times = {12.345f, 12.35f, 12.3399f, 12.345f, 12.36f, 12.3449f};
  for (std::size_t j = 0; j < point_times.size(); ++j)
    t.cloud.push_back(pointAt(1.5f + j, -2.25f * j, 0.75f + 0.5f * j, point_times[j], static_cast<std::uint32_t>(40 + j)));
  run.add(t);
  ASSERT_EQ(run.run(), 1);
  ASSERT_EQ(run.map->get_cloud_at(0).size(), 3u);
  ASSERT_EQ(run.map->get_cloud_at(1).size(), 1u);

  ql_test::PythonOracle oracle;
  fs::copy_file(run.frameFile(0), oracle.path("frame.pcd"));
  {
    std::ofstream out(oracle.path("input.txt"));
    out << std::setprecision(17);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out << t.poses[0](r, c) << (c == 3 ? "\n" : " ");
    out << t.times[0] << "\n";
    for (const auto& p : t.cloud.points) out << p.x << " " << p.y << " " << p.z << " " << p.data[3] << " " << p.label << "\n";
  }
  ASSERT_EQ(oracle.run(R"PY(
import numpy as np
lines = open('input.txt').read().split('\n')
pose = np.array([[float(v) for v in lines[r].split()] for r in range(4)])
pose_time = float(lines[4])
pts = np.array([[float(v) for v in l.split()] for l in lines[5:] if l.strip()])
key = lambda t: int(np.float32(t) * np.float32(100))
want = [p for p in pts if key(p[3]) == key(pose_time)]
inv = np.linalg.inv(pose)
b = open('frame.pcd', 'rb').read()
L = np.frombuffer(b, '<u8', 2, 0)[1]
o = 16 + int(L)
n = int(np.frombuffer(b, '<u8', 2, o + 56)[0])
rec = np.dtype({'names': ['x', 'y', 'z', 't', 'label'], 'formats': ['<f4'] * 4 + ['<u4'],
                'offsets': [0, 4, 8, 12, 16], 'itemsize': 32})
got = np.frombuffer(b, rec, n, o + 72)
assert n == len(want) == 3, (n, len(want))
for p, g in zip(want, got):
    local = (inv @ np.array([p[0], p[1], p[2], 1.0]))[:3]
    assert np.allclose([g['x'], g['y'], g['z']], local, atol=2e-5), (local, g)
    assert g['t'] == np.float32(p[3]) and int(g['label']) == int(p[4]), g
)PY"),
            0)
      << oracle.log();
}

// Frames stamped on 10 ms boundaries: a point carrying exactly its frame's
// time stays with its frame (2.1 s and 2.3 s are such times, whose bins differ
// between the double and the float product).
TEST(MergeGlobalMap, PointsStampedWithTheirFrameTimeStayWithTheirFrame) {
  ASSERT_NE(static_cast<int>(2.1 * 100), static_cast<int>(2.1f * 100.0f));
  ASSERT_NE(static_cast<int>(2.3 * 100), static_cast<int>(2.3f * 100.0f));
  GlobalMapRun run;
  const Track t = track(100, 0.0, 0.1, 3);
  run.add(t);
  ql_test::SpdlogCapture log;
  ASSERT_EQ(run.run(), 1);
  for (std::uint64_t i = 0; i < 100; ++i) EXPECT_EQ(run.map->get_cloud_at(i).size(), 3u) << "frame at " << t.times[i];
  EXPECT_FALSE(contains(log.text(), "!clouds_out["));
}

// Poses that find no points, and two poses in one bin: the bin goes to the
// first of them; the other frames stay empty, without a cache file.
TEST(MergeGlobalMap, EmptyAndSharedBins) {
  GlobalMapRun run;
  Track t;
  t.times = {1.0, 1.5, 5.001, 5.004, 6.0};
  for (int i = 0; i < 5; ++i) t.poses.push_back(posePlaced(i, 10.0 * i));
  for (std::uint32_t j = 0; j < 4; ++j) {
    t.cloud.push_back(pointAt(1.0f * j, 0, 0, 1.0f, j));
    t.cloud.push_back(pointAt(2.0f * j, 0, 0, 5.002f, 10 + j));
    t.cloud.push_back(pointAt(3.0f * j, 0, 0, 6.0f, 20 + j));
  }
  run.add(t);
  ql_test::SpdlogCapture log;
  ASSERT_EQ(run.run(), 1);
  const std::vector<std::size_t> sizes = {4, 0, 4, 0, 4};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.map->get_cloud_at(i).size(), sizes[i]);
    EXPECT_EQ(fs::exists(run.frameFile(i)), sizes[i] > 0);
    EXPECT_EQ(log.countLine(fmt::format("!clouds_out[{}]", i)), sizes[i] > 0 ? 0 : 1);
  }
  EXPECT_EQ(run.map->get_pose_num(), 5u);
  EXPECT_EQ(log.countLine("clouds_out_num: 12"), 1);
  for (const auto& p : run.map->get_cloud_at(2).points) EXPECT_GE(p.label, 10u);
}

// The grouping takes at most 3 000 000 points per slice and asks for cancel
// once per slice and once per pose.
TEST(MergeGlobalMap, GroupingWorksInSlicesOfThreeMillionPoints) {
  struct Case {
    std::size_t points;
    unsigned queries;
  };
  for (const Case c : {Case{3000000, 1 + 2}, Case{3000001, 2 + 2}}) {
    SCOPED_TRACE(c.points);
    mapmerge_opt merge;
    vkhost_testkit::RecordingProgress progress;
    merge.progress_callback = &progress;
    auto cloud = std::make_shared<MergeCloud>();
    cloud->points.assign(c.points, pointAt(1.0f, 2.0f, 3.0f, 4.0f, 0));
    std::deque<std::shared_ptr<MergeCloud>> out;
    ql_test::SpdlogCapture log;
    ASSERT_EQ(Stages::split(merge, cloud, {4.0, 9.0}, {posePlaced(1, 0), posePlaced(2, 0)}, out), 1);
    EXPECT_EQ(progress.queries(), c.queries);
    EXPECT_TRUE(cloud->empty());
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[0]);
    EXPECT_EQ(out[0]->size(), c.points);
    EXPECT_FALSE(out[1]);
    EXPECT_EQ(log.countLine(fmt::format("clouds_in_map_num: {}", c.points)), 1);
  }
}

TEST(MergeGlobalMap, FailuresEndTheStage) {
  {
    SCOPED_TRACE("fewer pose times than poses");
    GlobalMapRun run;
    Track t = track(3, 0.0, 0.1, 1);
    t.times.pop_back();
    run.add(t);
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.run(), -1);
    EXPECT_TRUE(contains(log.text(), "2 pose times for 3 poses"));
    EXPECT_EQ(run.map->get_pose_num(), 0u);
  }
  {
    SCOPED_TRACE("no map file");
    GlobalMapRun run;
    run.add(track(3, 0.0, 0.1, 1));
    run.add(track(3, 0.0, 0.1, 1));
    fs::remove(run.mapFile(1));
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.run(), -1);
    // The line names the missing file and the reason.
    const std::string text = log.text();
    const std::size_t at = text.find("load_cloud() failed: ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    const std::string end = "map.pcd: No such file or directory";
    EXPECT_EQ(line.compare(line.size() - std::min(line.size(), end.size()), end.size(), end), 0) << line;
    EXPECT_NE(line.find("set1"), std::string::npos) << line;
    EXPECT_EQ(run.map->get_pose_num(), 3u);
  }
}

// A progress callback that runs an action when a given percentage is
// reported.
struct ActingProgress : VKCoreLib::GenericProgressCallback {
  float at = 0;
  std::function<void()> action;
  void update(float percent) override {
    if (percent == at && action) action();
  }
  void start() override {}
  void stop() override {}
  bool isCancelRequested() override { return false; }
};

// The map file cannot be deleted (it has become a folder with a file in it
// once it was read): -1 and a line, nothing thrown.
TEST(MergeGlobalMap, MapFileThatCannotBeDeletedFailsTheStage) {
  GlobalMapRun run;
  run.add(track(3, 0.0, 0.1, 1));
  ActingProgress progress;
  progress.at = 23.0f;  // reported right after the read
  progress.action = [&] {
    fs::remove(run.mapFile(0));
    fs::create_directories(run.mapFile(0));
    std::ofstream(run.mapFile(0) / "keep.txt") << "x";
  };
  run.merge.progress_callback = &progress;
  ql_test::SpdlogCapture log;
  int r = 0;
  EXPECT_NO_THROW(r = run.run());
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(contains(log.text(), "not deleted")) << log.text();
}

TEST(MergeGlobalMap, CancelAtEveryQuery) {
  const auto make = [](GlobalMapRun& run) {
    run.add(track(12, 0.0, 0.1, 2));
    run.add(track(3, 0.0, 0.1, 2));
  };
  const unsigned queries =
      expectCancelAtEveryQuery<GlobalMapRun>(make, [](const GlobalMapRun&, unsigned, unsigned) {});
  EXPECT_GT(queries, 15u);
}

}  // namespace
