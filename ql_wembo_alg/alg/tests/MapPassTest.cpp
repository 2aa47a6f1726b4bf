// The middle of map saving: the cell layout along the trajectory, the sorting
// of every frame's points into the cells and the passes that filter and colour
// the cells into the saved map, spilling cells and coloured chunks to the temp
// folder while memory is short.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "map/MapCloud.h"
#include "platform_win/Memory.h"
#include "ql_test/WaitUntil.h"
#include "run/MappingProcess.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/cloud_file.h"
#include "wembo_refine/qlCloud_filter.h"

namespace fs = std::filesystem;
using input_test::LogCapture;
using input_test::ScratchDir;

namespace {

// Makes get_available_memory report the given amount while alive.
class AvailableMemory {
 public:
  explicit AvailableMemory(std::uint64_t kib) {
    ql::platform::win::setMemInfoSource([kib] {
      return "MemTotal: 67108864 kB\nMemFree: 1000 kB\nMemAvailable: " + std::to_string(kib) + " kB\n";
    });
  }
  ~AvailableMemory() { ql::platform::win::setMemInfoSource({}); }
};
constexpr std::uint64_t kPlentyKib = 32ull << 20;  // 32 GiB
constexpr std::uint64_t kShortKib = 1ull << 20;    // 1 GiB, below the 2 GiB spill limit

// One point of a frame in world coordinates.
struct WorldPoint {
  float x, y, z;
  float intensity = 50.0f;
};

// A run whose frames the test lays out in world coordinates. Each frame gets
// a LiDAR pose (a translation), its points in the LiDAR frame as its map cell
// and a point of the trajectory. Every point carries a unique id in its time
// field, which the filters and the colouring pass through, so the saved map
// can be checked point by point. map_clouds is the process-wide cache: it is
// emptied and pointed at the scratch folder, with room for cache_capacity
// frames so the rest are paged out to "<frame>.pcd".
class MapRun {
 public:
  explicit MapRun(std::uint64_t cache_capacity = 100000, const std::string& leaf = "") : scratch_(leaf) {
    run->project_temp_path = scratch_.path().u8string() + "/";
    run->params.slam_min_dis = 0.0;
    run->params.slam_max_dis = 2.0;
    map_clouds.clear();
    map_clouds.set_root_path(run->project_temp_path);
    map_clouds.set_capacity(cache_capacity);
  }
  ~MapRun() {
    stop_cleanup();
    map_clouds.clear();
  }

  void add_frame(const Eigen::Vector3d& position, const std::vector<WorldPoint>& points) {
    const int frame = static_cast<int>(run->poses.size());
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topRightCorner<3, 1>() = position;
    run->poses.push_back(pose);
    run->lidar_poses.push_back(pose);
    pcl::PointXYZI t;
    t.x = static_cast<float>(position.x());
    t.y = static_cast<float>(position.y());
    t.z = static_cast<float>(position.z());
    t.intensity = static_cast<float>(frame);
    trajectory.push_back(t);
    PointXYZIK k;
    k.x = t.x, k.y = t.y, k.z = t.z, k.intensity = t.intensity, k.time = 0.0f, k.keyframe_index = 0;
    run->trajectory_cloud->push_back(k);
    MapCloud::CloudType scan;
    for (const WorldPoint& w : points) {
      pcl::PointXYZINormal p;
      p.x = static_cast<float>(w.x - position.x());
      p.y = static_cast<float>(w.y - position.y());
      p.z = static_cast<float>(w.z - position.z());
      p.intensity = w.intensity;
      p.curvature = static_cast<float>(ids.size());
      scan.push_back(p);
      ids.push_back({frame, w.intensity == -1.0f});
    }
    map_clouds.add(scan);
  }

  // Ids the saved map must hold once each: the points of every frame but the
  // last, without those of intensity -1 when they are left out.
  std::vector<int> expected_ids(bool keep_unset_intensity) const {
    std::vector<int> out;
    const int last = static_cast<int>(run->poses.size()) - 1;
    for (std::size_t id = 0; id < ids.size(); ++id)
      if (ids[id].frame != last && (keep_unset_intensity || !ids[id].unset_intensity))
        out.push_back(static_cast<int>(id));
    return out;
  }
  // Points per frame among the given ids.
  std::vector<std::int32_t> frame_counts(const std::vector<int>& id_list) const {
    std::vector<std::int32_t> counts(run->poses.size(), 0);
    for (int id : id_list) ++counts[static_cast<std::size_t>(ids[static_cast<std::size_t>(id)].frame)];
    return counts;
  }

  // Runs delete_pcd_thread until stop_cleanup.
  void start_cleanup() {
    cleanup_ = std::thread([this] { MappingProcess::delete_pcd_thread(run.get()); });
  }
  // Lets the clean-up thread drain the queue, then stops it.
  void stop_cleanup() {
    if (!cleanup_.joinable()) return;
    EXPECT_TRUE(ql_test::waitUntil([&] { return run->delete_pcd_queue.empty(); }));
    run->stop_flag = true;
    cleanup_.join();
  }

  fs::path temp() const { return scratch_.path(); }

  std::unique_ptr<MappingProcess> run = std::make_unique<MappingProcess>();
  pcl::PointCloud<pcl::PointXYZI> trajectory;

 private:
  struct Id {
    int frame;
    bool unset_intensity;
  };
  std::vector<Id> ids;
  ScratchDir scratch_;
  std::thread cleanup_;
};

// Times (ids) of the saved map, in memory and in the spilled chunks, counted;
// a spill entry whose file does not hold its count fails the test.
std::map<int, int> saved_ids(const MappingProcess::SavedMap& out) {
  std::map<int, int> seen;
  for (const PointXYZRGBTime& p : out.full_map->points) ++seen[static_cast<int>(p.time)];
  for (const ColoredSpillEntry& e : out.spill) {
    pcl::PointCloud<PointXYZRGBTime> chunk;
    EXPECT_TRUE(read_cloud_file(e.path, chunk)) << e.path;
    EXPECT_EQ(chunk.size(), e.point_count) << e.path;
    for (const PointXYZRGBTime& p : chunk.points) ++seen[static_cast<int>(p.time)];
  }
  return seen;
}

// Empty text when every expected id was saved exactly once and nothing else.
std::string once_each(const std::map<int, int>& seen, const std::vector<int>& expected) {
  std::map<int, int> want;
  for (int id : expected) want[id] = 1;
  if (seen == want) return "";
  for (const auto& [id, n] : want)
    if (seen.count(id) == 0 || seen.at(id) != n)
      return "id " + std::to_string(id) + " saved " + std::to_string(seen.count(id) ? seen.at(id) : 0) + " times";
  for (const auto& [id, n] : seen)
    if (want.count(id) == 0) return "id " + std::to_string(id) + " should not be saved (" + std::to_string(n) + ")";
  return "differs";
}

// A flat floor (z = -1) of rows x (length / 0.05 + 1) points 0.05 m apart,
// from x = 0 along x and y = 0 along y, shared out in x order over frames
// 0 .. frames - 2 (each posed 1 m above its first point). The last frame holds
// one point of its own, which must never be saved. Every 97th point has
// intensity -1.
void lay_floor(MapRun& r, int frames, double length, int rows) {
  const int columns = static_cast<int>(length / 0.05 + 0.5) + 1;
  std::vector<WorldPoint> floor;
  for (int c = 0; c < columns; ++c)
    for (int row = 0; row < rows; ++row) {
      WorldPoint w{static_cast<float>(c * 0.05), static_cast<float>(row * 0.05), -1.0f};
      if (floor.size() % 97 == 96) w.intensity = -1.0f;
      floor.push_back(w);
    }
  const std::size_t shared = static_cast<std::size_t>(frames - 1);
  for (std::size_t j = 0; j < shared; ++j) {
    const std::size_t from = j * floor.size() / shared, to = (j + 1) * floor.size() / shared;
    const std::vector<WorldPoint> own(floor.begin() + from, floor.begin() + to);
    const double x = own.empty() ? floor[std::min(from, floor.size() - 1)].x : own.front().x;
    r.add_frame({x, 0.0, 0.0}, own);
  }
  r.add_frame({length, 0.0, 0.0}, {{static_cast<float>(length), 0.0f, -1.0f}});
}

std::vector<std::string> drain(BoundedQueue& queue) {
  std::vector<std::string> names;
  std::string name;
  while (queue.try_pop(name)) names.push_back(name);
  return names;
}

}  // namespace

TEST(MapCellLayout, CellsRunAlongTheLongerTrajectoryAxisWithRoomForTheRange) {
  const struct {
    const char* name;
    float x0, y0, x1, y1;  // two trajectory points
    double max_dis;
    bool along_x;
    float origin;
    int count;
  } cases[] = {
      {"30 m by 10 m", 0, 0, 30, 10, 100, true, -100.0f, 46},  // ceil(230 / 5)
      {"10 m by 30 m", 5, -20, 15, 10, 100, false, -120.0f, 46},
      {"equal extents take y", 1, 2, 4, 5, 10, false, -8.0f, 5},                  // ceil(23 / 5)
      {"one position", 7, 3, 7, 3, 2.5, false, 0.5f, 1},                          // ceil(5 / 5)
      {"negative side", -42, 0, -12.5, 1, 0, true, -42.0f, 6},                    // ceil(29.5 / 5)
      {"range setting not a number", 0, 0, 30, 10, std::nan(""), true, 0.0f, 0},  // nothing to lay out
  };
  MappingProcess run;
  for (const auto& c : cases) {
    run.params.slam_max_dis = c.max_dis;
    run.progress_percent = 0;
    pcl::PointCloud<pcl::PointXYZI> trajectory;
    for (const auto& [x, y] : {std::pair<float, float>{c.x0, c.y0}, {c.x1, c.y1}}) {
      pcl::PointXYZI p;
      p.x = x, p.y = y, p.z = 0.0f, p.intensity = 0.0f;
      trajectory.push_back(p);
    }
    std::vector<MapCloudCell> cells;
    MapCellInfo info;
    bool along_x = !c.along_x;
    LogCapture log;
    run.Global_feature_chunking(trajectory, cells, info, along_x);
    EXPECT_EQ(along_x, c.along_x) << c.name;
    EXPECT_FLOAT_EQ(info.origin, c.origin) << c.name;
    EXPECT_EQ(info.size, 5.0f) << c.name;
    EXPECT_EQ(info.count, c.count) << c.name;
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.count)) << c.name;
    for (const MapCloudCell& cell : cells) {
      ASSERT_TRUE(cell.main && cell.left && cell.right) << c.name;
      EXPECT_TRUE(cell.main->empty() && cell.left->empty() && cell.right->empty() && !cell.loaded) << c.name;
      EXPECT_NE(cell.main, cell.left) << c.name;
    }
    EXPECT_EQ(log.count("mapCell_info.size = " + std::to_string(c.count)), 1) << c.name;
    EXPECT_EQ(run.progress_percent.load(), 15) << c.name;
  }
}

TEST(MapCellSorting, PointsGoToTheirStripByPositionAndRange) {
  // Trajectory 30 m by 10 m with slam_max_dis 100: 46 cells along x from
  // x = -100, so cell 20 starts at x = 0. Frame 0 sits at the world origin;
  // frame 1 at x = 250 puts its points beyond the last cell; frame 2 is the
  // last frame, whose points are never sorted in.
  MapRun r;
  r.run->params.slam_min_dis = 0.125;
  r.run->params.slam_max_dis = 100.0;
  const struct {
    const char* name;
    WorldPoint p;
    int cell;          // -1: not sorted in
    const char* part;  // "left", "main" or "right"
  } cases[] = {
      {"0.2 m above the cell's lower edge", {0.2f, 0, 0}, 20, "left"},
      {"exactly 0.25 m above it", {0.25f, 0, 0}, 20, "main"},
      {"exactly 4.75 m above it", {4.75f, 0, 0}, 20, "main"},
      {"4.8 m above it", {4.8f, 0, 0}, 20, "right"},
      {"range exactly slam_min_dis", {0.125f, 0, 0}, 20, "left"},
      {"range below slam_min_dis", {0.12f, 0, 0}, -1, ""},
      {"range exactly slam_max_dis", {60, -80, 0}, 32, "left"},  // x - origin = 160: on the lower edge
      {"range beyond slam_max_dis", {60, -80.01f, 0}, -1, ""},
      {"below the frame, below cell 20", {-0.1f, 0, 3}, 19, "right"},
  };
  std::vector<WorldPoint> frame0;
  for (const auto& c : cases) frame0.push_back(c.p);
  r.add_frame({0, 0, 0}, frame0);
  r.add_frame({250, 0, 0}, {{251, 0, 0}});
  r.add_frame({30, 10, 0}, {{31, 10, 0}});

  pcl::PointCloud<pcl::PointXYZI> layout;  // the 30 m by 10 m extent
  layout.push_back(r.trajectory[0]);
  layout.push_back(r.trajectory[2]);
  std::vector<MapCloudCell> cells;
  MapCellInfo info;
  bool along_x = false;
  r.run->Global_feature_chunking(layout, cells, info, along_x);
  ASSERT_EQ(info.count, 46);
  MapHeightRange heights;
  LogCapture log;
  r.run->sort_frames_into_cells(cells, info, along_x, heights);

  EXPECT_EQ(log.count("error! mapCell_info = -100 5 46"), 1) << log.text();
  EXPECT_EQ(heights.z_max, 3.0);
  EXPECT_EQ(heights.z_min, 0.0);
  EXPECT_EQ(drain(r.run->delete_pcd_queue), (std::vector<std::string>{"0.pcd", "1.pcd"}));
  std::size_t sorted = 0;
  for (const MapCloudCell& cell : cells) sorted += cell.main->size() + cell.left->size() + cell.right->size();
  std::size_t expected_sorted = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.cell < 0) continue;
    ++expected_sorted;
    const MapCloudCell& cell = cells[static_cast<std::size_t>(c.cell)];
    const auto& cloud = std::string(c.part) == "left" ? cell.left : std::string(c.part) == "right" ? cell.right
                                                                                                   : cell.main;
    const auto found = std::find_if(cloud->begin(), cloud->end(),
                                    [&](const PointXYZIK& p) { return p.time == static_cast<float>(i); });
    ASSERT_NE(found, cloud->end()) << c.name;
    EXPECT_EQ(found->x, c.p.x) << c.name;
    EXPECT_EQ(found->y, c.p.y) << c.name;
    EXPECT_EQ(found->keyframe_index, 0) << c.name;
    EXPECT_EQ(found->intensity, 50.0f) << c.name;
  }
  EXPECT_EQ(sorted, expected_sorted);
}

TEST(MapCellSorting, ScansBeforeTheSecondKeyFrameOfATurningHeadStayOut) {
  const struct {
    std::int32_t product_type;
    bool motor_running;
    std::size_t sorted;
  } cases[] = {{1, true, 2}, {3, true, 2}, {1, false, 4}, {0, true, 4}};
  for (const auto& c : cases) {
    MapRun r;  // the sort takes every frame out of the map cells
    for (int j = 0; j < 5; ++j) r.add_frame({0, 0, 0}, {{static_cast<float>(j) * 0.1f + 0.5f, 0, 0}});
    r.run->product_type = c.product_type;
    r.run->m2_wrapper->motor_running = c.motor_running;
    r.run->key_frame_indices = {0, 2};
    r.run->lidar_key_poses.assign(2, Eigen::Matrix4d::Identity());
    std::vector<MapCloudCell> cells;
    MapCellInfo info;
    bool along_x = true;
    r.run->Global_feature_chunking(r.trajectory, cells, info, along_x);
    MapHeightRange heights;
    r.run->sort_frames_into_cells(cells, info, along_x, heights);
    std::vector<std::int32_t> frames;
    for (const MapCloudCell& cell : cells)
      for (const auto& cloud : {cell.left, cell.main, cell.right})
        for (const PointXYZIK& p : *cloud) frames.push_back(p.keyframe_index);
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames.size(), c.sorted) << c.product_type << " " << c.motor_running;
    if (c.sorted == 2) EXPECT_EQ(frames, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(drain(r.run->delete_pcd_queue).size(), 4u);  // every frame's page file but the last
  }
}

TEST(MapPass, SmallRunsAreSavedWholeOnceEachUnfilteredOrFiltered) {
  // 41 frames on a 20 m floor: 5 cells; the filtered pass takes the map as one piece.
  for (const bool filter : {false, true}) {
    AvailableMemory memory(kPlentyKib);
    MapRun r;
    lay_floor(r, 41, 20.0, 11);
    r.run->params.setFilterFlag = filter;
    r.run->key_frame_point_counts = {7};
    LogCapture log;
    MappingProcess::SavedMap out;
    r.run->build_saved_map(r.trajectory, out);

    const std::vector<int> expected = r.expected_ids(!filter);
    EXPECT_EQ(once_each(saved_ids(out), expected), "") << "filter " << filter;
    EXPECT_TRUE(out.spill.empty());
    EXPECT_EQ(log.count("mapCell_info.size = 5"), 1);
    EXPECT_EQ(log.count("qlCloud_filter inputSize"), filter ? 1 : 0);
    EXPECT_EQ(log.count("qlCloud_filter_byinte"), 0);
    EXPECT_EQ(log.count("unfilter globalMapCloudCells.size() = "), filter ? 0 : 5);
    EXPECT_EQ(r.run->key_frame_point_counts,
              filter ? r.frame_counts(expected) : std::vector<std::int32_t>{7});  // kept without filtering
    EXPECT_EQ(r.run->progress_percent.load(), filter ? 95 : 83);                  // 4 * 58 / 5 + 37 last
    EXPECT_NEAR(out.min_corner.z(), -1.0, 1e-6);
    EXPECT_NEAR(out.max_corner.x(), 20.0, 1e-4);
  }
}

TEST(MapPass, LongRunsAreFilteredInWindowsAndSaveEveryPointOnce) {
  // 2002 frames: on a 20 m floor (5 cells, three windows) with and without
  // the intensity filter, and on a 6 m floor, whose 2 cells are too few for a
  // window. The clean-up thread removes the page files of all frames but the
  // last while the map is built.
  const struct {
    const char* name;
    double length;
    bool vehicle_mode;
    int windows;
  } cases[] = {{"windows", 20.0, false, 3}, {"windows, vehicle mode", 20.0, true, 3}, {"two cells", 6.0, false, 0}};
  for (const auto& c : cases) {
    AvailableMemory memory(kPlentyKib);
    MapRun r(64);
    lay_floor(r, 2002, c.length, 11);
    r.run->params.setFilterFlag = true;
    r.run->params.vehicleMode = c.vehicle_mode;
    const std::string last_page = (r.temp() / "2001.pcd").u8string();
    ASSERT_TRUE(fs::exists(r.temp() / "0.pcd"));  // paged out while the frames were added
    // The last frame is still in memory and the sort takes no frame into the
    // cache's memory, so nothing pages it out: a page file stands in for it,
    // which the save must leave alone.
    std::ofstream(fs::u8path(last_page)) << "last frame";
    LogCapture log;
    r.start_cleanup();
    MappingProcess::SavedMap out;
    r.run->build_saved_map(r.trajectory, out);
    r.stop_cleanup();

    const std::vector<int> expected = r.expected_ids(false);
    EXPECT_EQ(once_each(saved_ids(out), expected), "") << c.name;
    EXPECT_EQ(r.run->key_frame_point_counts, r.frame_counts(expected)) << c.name;
    EXPECT_EQ(log.count("qlCloud_filter inputSize"), c.windows ? c.windows : 1) << c.name;
    EXPECT_EQ(log.count("qlCloud_filter_byinte"), c.vehicle_mode || !c.windows ? 0 : c.windows) << c.name;
    EXPECT_EQ(log.count("too few for filter windows"), c.windows ? 0 : 1) << c.name;
    int pages_left = 0;
    for (int j = 0; j < 2001; ++j) pages_left += fs::exists(r.temp() / (std::to_string(j) + ".pcd")) ? 1 : 0;
    EXPECT_EQ(pages_left, 0) << c.name;
    EXPECT_TRUE(fs::exists(fs::u8path(last_page))) << c.name;
  }
}

// Ids of the saved map in the order the map LAS writer takes them: the
// spilled chunks in queue order, then what is still in memory.
std::vector<int> saved_sequence(const MappingProcess::SavedMap& out) {
  std::vector<int> ids;
  for (const ColoredSpillEntry& e : out.spill) {
    pcl::PointCloud<PointXYZRGBTime> chunk;
    EXPECT_TRUE(read_cloud_file(e.path, chunk)) << e.path;
    for (const PointXYZRGBTime& p : chunk.points) ids.push_back(static_cast<int>(p.time));
  }
  for (const PointXYZRGBTime& p : out.full_map->points) ids.push_back(static_cast<int>(p.time));
  return ids;
}

TEST(MapPass, SpillingKeepsTheOrderOfTheSavedPoints) {
  // Cell 1 gets 1500 frames of 42 points (its clouds pass 20000 points and
  // spill when memory is short), then a floor runs over the rest.
  const auto saved = [](std::uint64_t available_kib, bool filtered) {
    AvailableMemory memory(available_kib);
    MapRun r(64);
    r.run->params.slam_max_dis = 3.0;
    r.run->params.setFilterFlag = filtered;
    for (int j = 0; j < 1500; ++j) {
      std::vector<WorldPoint> points;
      for (int k = 14 * j; k < 14 * j + 14; ++k)
        for (const double x0 : {2.0, 4.0, 6.8})
          points.push_back({static_cast<float>(x0 + 0.005 * (k % 40)), static_cast<float>(0.0024 * (k / 40)), -1.0f});
      r.add_frame({4.5, 0.5, 0.0}, points);
    }
    lay_floor(r, 500, 12.0, 6);
    r.start_cleanup();
    MappingProcess::SavedMap out;
    r.run->build_saved_map(r.trajectory, out);
    const std::vector<int> ids = saved_sequence(out);
    r.stop_cleanup();
    return std::make_pair(ids, out.spill.size());
  };
  for (const bool filtered : {true, false}) {
    const auto [whole, no_spills] = saved(kPlentyKib, filtered);
    const auto [spilled, spills] = saved(kShortKib, filtered);
    EXPECT_EQ(no_spills, 0u) << filtered;
    EXPECT_GT(spills, 0u) << filtered;
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(spilled, whole) << filtered;
  }
}

TEST(MapPass, ShortMemorySpillsCellsAndColouredChunksAndReadsThemBack) {
  // Frames 0..1499 put 14 points each into the left strip, the middle and the
  // right strip of cell 1 (x 2..7 with slam_max_dis 3 and the trajectory from
  // x = 0 to 12): after 1500 frames with points each of its clouds holds 21000
  // points, more than the 20000 that make a cloud spill. Frames 1500..2000
  // lay a floor over the rest. The test plays the clean-up thread and notes
  // each queued name and whether its file was there.
  AvailableMemory memory(kShortKib);
  MapRun r(64, "地图");
  r.run->params.slam_max_dis = 3.0;
  r.run->params.setFilterFlag = true;
  const auto strip = [](double x0, double width, int columns, int rows, int k) {
    const int u = k % columns, v = k / columns;
    return WorldPoint{static_cast<float>(x0 + width * u / columns), static_cast<float>(0.0024 * v), -1.0f};
  };
  for (int j = 0; j < 1500; ++j) {
    std::vector<WorldPoint> points;
    for (int k = 14 * j; k < 14 * j + 14; ++k) {
      points.push_back(strip(2.0, 0.25, 50, 420, k));   // left strip, 50 x 420
      points.push_back(strip(2.3, 4.4, 210, 100, k));   // middle
      points.push_back(strip(6.76, 0.24, 50, 420, k));  // right strip
    }
    r.add_frame({4.5, 0.5, 0.0}, points);
  }
  for (int j = 1500; j < 2001; ++j) {
    const double x = 12.0 * (j - 1500) / 500.0;
    std::vector<WorldPoint> column;
    for (int row = 0; row < 11; ++row) column.push_back({static_cast<float>(x), static_cast<float>(row * 0.05), -1.0f});
    r.add_frame({x, 0.0, 0.0}, column);
  }
  struct Queued {
    std::string name;
    bool existed;
    std::size_t points;
  };
  std::vector<Queued> queued;
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    std::string name;
    for (;;) {
      if (!r.run->delete_pcd_queue.try_pop(name)) {
        if (done) break;
        std::this_thread::yield();
        continue;
      }
      pcl::PointCloud<PointXYZIK> cloud;
      const bool existed = read_cloud_file((r.temp() / fs::u8path(name)).u8string(), cloud);
      queued.push_back({name, existed, cloud.size()});
    }
  });
  MappingProcess::SavedMap out;
  r.run->build_saved_map(r.trajectory, out);
  done = true;
  consumer.join();

  EXPECT_EQ(once_each(saved_ids(out), r.expected_ids(false)), "");
  // The page files of frames 0..1999 in order, then the three spilled clouds
  // of cell 1 once each, after the map pass read them back.
  ASSERT_EQ(queued.size(), 2003u);
  for (std::size_t j = 0; j < 2000; ++j) EXPECT_EQ(queued[j].name, std::to_string(j) + ".pcd");
  const char* spilled[] = {"1_0_cell.pcd", "1_0_cell_left.pcd", "1_0_cell_right.pcd"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(queued[2000 + i].name, spilled[i]);
    EXPECT_TRUE(queued[2000 + i].existed) << spilled[i];
    EXPECT_EQ(queued[2000 + i].points, 21000u) << spilled[i];
  }
  // Two windows (4 cells), each coloured chunk spilled after its colouring.
  ASSERT_EQ(out.spill.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(out.spill[s].path, r.run->project_temp_path + std::to_string(s) + "_colored.pcd");
    EXPECT_GT(out.spill[s].point_count, 0u);
  }
  EXPECT_TRUE(out.full_map->empty());
}

TEST(MapPass, FailedSpillWritesKeepThePointsInMemory) {
  // 1500 frames of 14 points in one spot (the middle of cell 0 along y),
  // unfiltered, with a temp folder that cannot be written to: nothing is
  // spilled, nothing is lost.
  AvailableMemory memory(kShortKib);
  MapRun r;
  r.run->params.slam_max_dis = 3.0;
  for (int j = 0; j < 1501; ++j) {
    std::vector<WorldPoint> points;
    for (int k = 0; k < 14; ++k) points.push_back({static_cast<float>(4.0 + 0.001 * k), static_cast<float>(0.0005 * j), -1.0f});
    r.add_frame({4.5, 0.5, 0.0}, points);
  }
  r.run->project_temp_path = (r.temp() / "missing" / "").u8string();
  LogCapture log;
  r.start_cleanup();
  MappingProcess::SavedMap out;
  r.run->build_saved_map(r.trajectory, out);
  EXPECT_EQ(once_each(saved_ids(out), r.expected_ids(true)), "");
  EXPECT_TRUE(out.spill.empty());
  EXPECT_EQ(log.count("could not spill 21000 points to 0_0_cell.pcd"), 1) << log.text();
  EXPECT_EQ(log.count("coloured points to"), 2);  // each cell's colouring tried
}

TEST(MapPass, PageFileNamesAreGivenUpOnWhenTheCleanupHasEnded) {
  // The clean-up thread has ended with its queue full: each name is tried
  // once, logged and left; the map is saved all the same.
  AvailableMemory memory(kPlentyKib);
  MapRun r;
  lay_floor(r, 41, 20.0, 11);
  while (r.run->delete_pcd_queue.try_push("older.pcd")) {
  }
  r.run->pcd_cleanup_ended = true;
  LogCapture log;
  MappingProcess::SavedMap out;
  r.run->build_saved_map(r.trajectory, out);
  EXPECT_EQ(once_each(saved_ids(out), r.expected_ids(true)), "");
  EXPECT_EQ(log.count("pcd clean-up has stopped; "), 40);
  EXPECT_EQ(log.count("pcd clean-up has stopped; 39.pcd stays"), 1);
}
