// The three dynamic tests of the point classification (a point in front of
// the remembered static surface, behind or in front of earlier points of a
// moving object) and the depth interpolation they share.
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <deque>
#include <execution>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynObjFilterTestSupport.h"
#include "InputTestSupport.h"
#include "wembo_refine/DepthMap.h"
#include "wembo_refine/DynObjFilter.h"

using dyn_test::finishFrame;
using dyn_test::framePoint;
using dyn_test::loadedFilter;
using input_test::ScratchDir;

namespace {

Eigen::Vector3d along(double h, double v, double range) {
  return range * Eigen::Vector3d(std::cos(v) * std::cos(h), std::cos(v) * std::sin(h), std::sin(v));
}

// Angles of the centre of a grid cell at resolution 0.02.
double columnCentre(int column) { return (column + 0.5) * 0.02 - 3.141593; }
double rowCentre(int row) { return (row + 0.5) * 0.02 - 1.5707964; }

// Depth maps seen from the origin with identity rotation, filled by hand
// with records of chosen direction, range, time and status.
class HandMaps {
 public:
  explicit HandMaps(DynObjFilter& f) : f_(f) {}

  DepthMap& open(double time) {
    const int index = f_.depth_maps.empty() ? 1 : f_.depth_maps.back()->map_index + 1;
    f_.depth_maps.push_back(
        std::make_unique<DepthMap>(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), time, index));
    f_.map_count = index;
    return *f_.depth_maps.back();
  }

  DynPoint& put(DepthMap& map, double h, double v, double range, double time, int status = 0) {
    DynPoint& r = records_.emplace_back();
    r.world = along(h, v, range);
    r.local = r.world;
    r.time = time;
    r.status = status;
    f_.project_point(r, map.map_index, map.rotation, map.position);
    map.insert(r, f_.max_pixel_points);
    return r;
  }

  // The record under test, projected into the map.
  DynPoint probe(const DepthMap& map, double h, double v, double range, double time) const {
    DynPoint r;
    r.world = along(h, v, range);
    r.local = r.world;
    r.time = time;
    f_.project_point(r, map.map_index, map.rotation, map.position);
    return r;
  }

 private:
  DynObjFilter& f_;
  std::deque<DynPoint> records_;
};

}  // namespace

// ---- Case 1 --------------------------------------------------------------

// Missing-key settings (grid resolution 0.02): three maps that each saw a
// wall 20 m away; a point 5 m away in the same direction is in front of it in
// all three, unless a map also saw a static point near 5 m in the angular
// windows (0.04 x 0.02 rad at 5 m) and within the depth margins (0.5 m, and
// 0.15 m beyond the point for the cell search).
TEST(DynObjFilterCase1, PointBeforeWallUnlessStaticPointWithinTheMargin) {
  struct Extra {
    double dh, dv, range;
    int status;
  };
  struct Case {
    const char* name;
    std::vector<Extra> extra;  // put into the second map
    bool case1;
  };
  const Case cases[] = {
      {"wall only", {}, true},
      {"static point at 5.1 m beside the direction", {{0.01, 0.0, 5.1, 0}}, false},
      {"static point at 4.8 m", {{-0.01, 0.005, 4.8, 0}}, false},
      {"static point at 5.1 m outside the horizontal window", {{0.1, 0.0, 5.1, 0}}, true},
      {"dynamic point at 5.1 m beside the direction", {{0.01, 0.0, 5.1, 1}}, true},
      // A cell whose static points all lie beyond the far margin is not searched.
      {"static point at 5.2 m in a cell of its own", {{0.03, 0.0, 5.2, 0}}, true},
      {"static point at 6 m (beyond the depth margin)", {{0.01, 0.0, 6.0, 0}}, true},
  };
  const double h = columnCentre(200), v = rowCentre(83);
  for (const auto& c : cases) {
    ScratchDir dir;
    auto f = loadedFilter(dir, {});
    HandMaps maps(*f);
    for (int k = 0; k < 3; ++k) {
      DepthMap& m = maps.open(0.2 * k);
      maps.put(m, h, v, 20.0, 0.2 * k);
      if (k == 1)
        for (const auto& e : c.extra) maps.put(m, h + e.dh, v + e.dv, e.range, 0.2, e.status);
    }
    DynPoint p = maps.probe(*f->depth_maps.back(), h, v, 5.0, 0.6);
    EXPECT_EQ(f->case1_check(p), c.case1) << c.name;
  }
}

TEST(DynObjFilterCase1, NeedsAsManySupportingMapsAsTheThreshold) {
  struct Case {
    int maps, threshold;
    bool case1;
  };
  for (const Case& c : {Case{0, 3, false}, Case{0, 0, true}, Case{2, 3, false}, Case{2, 2, true}}) {
    ScratchDir dir;
    auto f = loadedFilter(dir, {"occluded_map_thr1: " + std::to_string(c.threshold)});
    HandMaps maps(*f);
    const double h = columnCentre(10), v = rowCentre(80);
    for (int k = 0; k < c.maps; ++k) maps.put(maps.open(0.2 * k), h, v, 20.0, 0.2 * k);
    DynPoint p;
    p.world = along(h, v, 5.0);
    p.time = 1.0;
    EXPECT_EQ(f->case1_check(p), c.case1) << c.maps << " maps, threshold " << c.threshold;
  }
}

// Entry against one map, field of view +-30 degrees: the static range of the
// record's own cell, or for an empty cell the static range of its neighbours
// unless the column has returns both above and below.
TEST(DynObjFilterCase1, EntryUsesOwnCellThenNeighboursUnlessColumnSeesThrough) {
  struct Put {
    int dc, dr;
    double range;
    int status;
  };
  struct Case {
    const char* name;
    std::vector<Put> puts;
    bool stop_object_detect;
    bool enters;
  };
  const Case cases[] = {
      {"own cell static at 20 m", {{0, 0, 20.0, 0}}, false, true},
      {"own cell static at 5.1 m", {{0, 0, 5.1, 0}}, false, false},
      {"own cell spans 3 m to 20 m", {{0, 0, 3.0, 0}, {0, 0, 20.0, 0}}, false, true},
      {"empty cell, neighbour column static at 20 m", {{1, 0, 20.0, 0}}, false, true},
      {"empty cell, returns above and below", {{1, 0, 20.0, 0}, {0, 3, 20.0, 0}, {0, -3, 20.0, 0}}, false, false},
      {"empty cell, returns above only", {{1, 0, 20.0, 0}, {0, 3, 20.0, 0}}, false, true},
      {"own cell holds only a moving point", {{0, 0, 5.5, 1}}, false, false},
      {"the same with stop_object_detect", {{0, 0, 5.5, 1}}, true, true},
      {"stop_object_detect, moving point too near", {{0, 0, 3.5, 1}}, true, false},
  };
  const int column = 200, row = 83;
  for (const auto& c : cases) {
    ScratchDir dir;
    auto f = loadedFilter(dir, {"fov_up: 30", "fov_down: -30", "enter_min_thr1: 0.15", "enter_max_thr1: 0.15",
                                std::string("stop_object_detect: ") + (c.stop_object_detect ? "true" : "false")});
    HandMaps maps(*f);
    DepthMap& m = maps.open(0.0);
    for (const auto& p : c.puts)
      maps.put(m, columnCentre(column + p.dc), rowCentre(row + p.dr), p.range, 0.0, p.status);
    const DynPoint p = maps.probe(m, columnCentre(column), rowCentre(row), 5.0, 1.0);
    ASSERT_EQ(p.proj.cell, column * 628 + row);
    EXPECT_EQ(f->case1_enter(p, m), c.enters) << c.name;
  }
}

// The record's own projection outside the grid (resolution 0.0025 covers
// only half the sphere): neither its aliased cell (a row past 628 lands in
// the next column) nor a cell number past the last cell is read, and no map
// supports it, although the aliased cell shows a wall at 20 m in all maps.
TEST(DynObjFilterCase1, ProjectionOutsideTheGridReadsNoCellAndGetsNoSupport) {
  struct Case {
    const char* name;
    double h, v;
  };
  const Case cases[] = {{"row past the grid, aliased cell exists", -1.0, 1.0},
                        {"cell number past the last cell", 0.5, 1.0}};
  for (const auto& c : cases) {
    ScratchDir dir;
    auto f = loadedFilter(dir, {"hor_resolution_max: 0.0025", "ver_resolution_max: 0.0025", "case1_interp_en: true",
                                "self_x_f: 0", "self_x_b: 0", "self_y_l: 0", "self_y_r: 0", "interp_hor_thr: 0.05",
                                "interp_ver_thr: 0.05"});
    HandMaps maps(*f);
    DynPoint p;
    p.world = p.local = along(c.h, c.v, 5.0);
    p.time = 1.0;
    f->project_point(p, 1, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
    ASSERT_GE(p.proj.row, 628) << c.name;
    for (int k = 0; k < 3; ++k) {
      DepthMap& m = maps.open(0.2 * k);
      if (p.proj.cell < 789369) {
        // A wall point written straight into the aliased cell.
        DynPoint& wall = maps.put(m, -1.0, -0.5, 20.0, 0.2 * k);
        m.cells[wall.proj.cell].clear();
        m.cells[p.proj.cell].push_back(&wall);
        m.static_min[p.proj.cell] = m.static_max[p.proj.cell] = m.max_depth[p.proj.cell] = 20.0f;
      }
    }
    for (const auto& m : f->depth_maps) {
      f->project_point(p, m->map_index, m->rotation, m->position);
      EXPECT_FALSE(f->case1_enter(p, *m)) << c.name;
      EXPECT_EQ(f->case1_depth_range(p, *m), (std::pair<float, float>(0.0f, 0.0f))) << c.name;
      EXPECT_FALSE(f->case1_map_consistent(p, *m, true)) << c.name;
      EXPECT_EQ(f->interpolate_depth_all(p, *m), DynObjFilter::kNoNearbyPoint) << c.name;
    }
    EXPECT_FALSE(f->case1_check(p)) << c.name;
    // The occlusion tests mark such a record invalid.
    EXPECT_FALSE(f->case2_check(p)) << c.name;
    EXPECT_EQ(p.status, DynPoint::kInvalid) << c.name;
  }
}

// ---- Depth interpolation -------------------------------------------------

// Candidates around the direction (offsets in radians from it); windows of
// 0.1 rad so that triangles are large enough for the degeneracy bound.
TEST(DynObjFilterInterpolation, BarycentricBlendAndFailureCodes) {
  struct Candidate {
    double dh, dv, range;
    int status;
    double age;  // time before the record
  };
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    float static_result, all_result;
  };
  // Relative to the first vertex the record sits at (1/6, 1/2) of the two
  // legs: 10/3 + 12/6 + 14/2.
  const float blend = 10.0f / 3 + 12.0f / 6 + 14.0f / 2;
  const std::vector<Candidate> enclosing = {
      {-0.01, -0.03, 10.0, 0, 1.0}, {0.05, -0.03, 12.0, 0, 1.0}, {-0.01, 0.03, 14.0, 0, 1.0}};
  std::vector<Candidate> one_moving = enclosing;
  one_moving[2].status = 2;
  std::vector<Candidate> same_frame = enclosing;
  for (auto& c : same_frame) c.age = 0.05;
  const Case cases[] = {
      {"three enclosing", enclosing, blend, blend},
      {"one of them moving", one_moving, -2.0f, blend},
      {"collinear", {{-0.02, -0.02, 10.0, 0, 1.0}, {0.01, 0.01, 12.0, 0, 1.0}, {0.03, 0.03, 14.0, 0, 1.0}}, -2.0f, -2.0f},
      {"two", {{-0.01, -0.03, 10.0, 0, 1.0}, {0.05, -0.03, 12.0, 0, 1.0}}, -2.0f, -1.0f},
      {"none", {}, -1.0f, -1.0f},
      {"only points of the record's own frame", same_frame, -1.0f, -1.0f},
      {"outside the angular window", {{0.12, 0.0, 10.0, 0, 1.0}}, -1.0f, -1.0f},
  };
  const double h = columnCentre(300), v = rowCentre(90);
  for (const auto& c : cases) {
    ScratchDir dir;
    auto f = loadedFilter(dir, {"interp_hor_thr: 0.1", "interp_ver_thr: 0.1"});
    HandMaps maps(*f);
    maps.open(0.0);
    DepthMap& m = maps.open(0.2);  // second live map: cache slot 1
    for (const auto& k : c.candidates) maps.put(m, h + k.dh, v + k.dv, k.range, 2.0 - k.age, k.status);
    DynPoint p = maps.probe(m, h, v, 11.0, 2.0);
    EXPECT_NEAR(f->interpolate_depth_static(p, m.map_index, m), c.static_result, 1e-3) << c.name;
    EXPECT_NEAR(f->interpolate_depth_all(p, m), c.all_result, 1e-3) << c.name;
    EXPECT_NEAR(p.interp_cache[1], c.static_result, 1e-3) << c.name;
    EXPECT_EQ(p.interp_cache[0], 0.0f) << c.name;
  }
}

TEST(DynObjFilterInterpolation, StaticResultIsCachedPerLiveMap) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"interp_hor_thr: 0.1", "interp_ver_thr: 0.1"});
  HandMaps maps(*f);
  DepthMap& m = maps.open(0.0);
  const double h = columnCentre(300), v = rowCentre(90);
  for (const auto& [dh, dv] : {std::pair{-0.01, -0.03}, {0.05, -0.03}, {-0.01, 0.03}}) maps.put(m, h + dh, v + dv, 10.0, 0.0);
  DynPoint p = maps.probe(m, h, v, 11.0, 2.0);
  EXPECT_NEAR(f->interpolate_depth_static(p, m.map_index, m), 10.0f, 1e-4);
  m.reset(m.rotation, m.position, 0.0, m.map_index);  // the map emptied: the cached value stays
  EXPECT_NEAR(f->interpolate_depth_static(p, m.map_index, m), 10.0f, 1e-4);
  EXPECT_EQ(f->interpolate_depth_all(p, m), -1.0f);
  p.reset_for_reuse();
  EXPECT_EQ(f->interpolate_depth_static(p, m.map_index, m), -1.0f);
}

// ---- Cases 2 and 3: frames driven through the filter ----------------------

namespace {

// A background shell 20 m away over h in [-0.3, 0.3], v in [-0.1, 0.1] (grid
// steps of 0.02) seen from the origin every 0.1 s; an object covering
// h in [-0.06, 0.06], v in [-0.04, 0.04] at range(t) hides the shell there.
struct ObjectScene {
  double start_range;
  double speed;  // m/s along the line of sight, positive receding

  bool onObject(double h, double v) const { return std::fabs(h) < 0.07 && std::fabs(v) < 0.05; }

  std::vector<pcl::PointXYZINormal> frame(double t) const {
    std::vector<pcl::PointXYZINormal> points;
    for (int i = -15; i <= 15; ++i)
      for (int j = -5; j <= 5; ++j) {
        const double h = 0.02 * i + 0.001, v = 0.02 * j + 0.001;
        const Eigen::Vector3d p = along(h, v, onObject(h, v) ? start_range + speed * t : 20.0);
        points.push_back(framePoint(p.x(), p.y(), p.z()));
      }
    return points;
  }
};

struct FrameStatuses {
  std::vector<int> object, background;  // statuses of the frame's points
  std::vector<int> steps2, steps3;      // step counts of the object points
};

// Runs the frames; classification in parallel or one point after another.
std::vector<FrameStatuses> runScene(DynObjFilter& f, const ObjectScene& scene, int frames, bool parallel) {
  std::vector<FrameStatuses> out;
  for (int k = 0; k < frames; ++k) {
    const double t = 0.1 * k;
    const auto points = scene.frame(t);
    EXPECT_TRUE(f.set_frame(dyn_test::frameCloud(points), Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), t));
    std::vector<int> index(points.size());
    std::iota(index.begin(), index.end(), 0);
    if (parallel)
      std::for_each(std::execution::par, index.begin(), index.end(), [&](int i) { f.classify_point(i); });
    else
      for (int i : index) f.classify_point(i);
    const std::vector<DynPoint*> refs = f.frame_points;
    FrameStatuses s;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const DynPoint& r = *refs[i];
      const double h = std::atan2(r.local.y(), r.local.x());
      const double v = std::atan2(r.local.z(), r.local.head<2>().norm());
      if (scene.onObject(h, v)) {
        s.object.push_back(r.status);
        s.steps2.push_back(r.case2_steps);
        s.steps3.push_back(r.case3_steps);
      } else {
        s.background.push_back(r.status);
      }
    }
    finishFrame(f, refs, t);
    out.push_back(std::move(s));
  }
  return out;
}

// First frame whose object points all have the status; -1 when none.
int firstFrameAll(const std::vector<FrameStatuses>& run, int status) {
  for (std::size_t k = 0; k < run.size(); ++k)
    if (std::all_of(run[k].object.begin(), run[k].object.end(), [&](int s) { return s == status; }))
      return static_cast<int>(k);
  return -1;
}

const std::vector<std::string> kSceneSettings = {"points_num_perframe: 400", "buffer_size: 2000", "max_depth_map_num: 4",
                                                 "occluded_map_thr1: 3", "self_x_f: 0.1", "self_x_b: -0.1",
                                                 "self_y_l: 0.1", "self_y_r: -0.1", "enter_min_thr1: 0.5",
                                                 "enter_max_thr1: 0.5"};

std::vector<std::string> withSettings(std::vector<std::string> lines) {
  lines.insert(lines.end(), kSceneSettings.begin(), kSceneSettings.end());
  return lines;
}

}  // namespace

// An object receding at 2 m/s becomes case 2 once the chain through older
// maps holds the required number of steps: every further step needs one
// more map (0.2 s). Not before, then for (nearly) all its points, and the
// background stays static.
TEST(DynObjFilterCase2, RecedingObjectBecomesCase2AfterTheThresholdSteps) {
  for (int steps : {1, 2, 3}) {
    ScratchDir dir;
    auto f = loadedFilter(dir, withSettings({"occluded_times_thr2: " + std::to_string(steps)}));
    const auto run = runScene(*f, ObjectScene{5.0, 2.0}, 12, false);
    for (std::size_t k = 0; k < run.size(); ++k) {
      const auto& object = run[k].object;
      const auto case2 = std::count(object.begin(), object.end(), DynPoint::kCase2);
      if (static_cast<int>(k) < 2 * steps)
        EXPECT_EQ(case2, 0) << "frame " << k << ", " << steps << " steps";
      else
        EXPECT_GE(case2 * 10, static_cast<long>(object.size()) * 8) << "frame " << k << ", " << steps << " steps";
      for (std::size_t i = 0; i < object.size(); ++i)
        if (object[i] == DynPoint::kCase2) EXPECT_EQ(run[k].steps2[i], steps) << "frame " << k;
      for (int s : run[k].background) EXPECT_EQ(s, DynPoint::kStatic);
    }
  }
}

// An object approaching at 2 m/s becomes case 3 (case 1 needs more maps than
// are kept here, so it does not claim the points first).
TEST(DynObjFilterCase3, ApproachingObjectBecomesCase3) {
  ScratchDir dir;
  auto f = loadedFilter(dir, withSettings({"occluded_map_thr1: 5"}));
  const auto run = runScene(*f, ObjectScene{9.0, -2.0}, 12, false);
  const int first = firstFrameAll(run, DynPoint::kCase3);
  ASSERT_GT(first, 0);
  for (std::size_t k = first; k < run.size(); ++k) {
    for (int s : run[k].object) EXPECT_EQ(s, DynPoint::kCase3) << "frame " << k;
    for (int s : run[k].steps3) EXPECT_EQ(s, 3) << "frame " << k;
  }
  for (const auto& frame : run)
    for (int s : frame.background) EXPECT_EQ(s, DynPoint::kStatic);
  // The same object receding is never case 3.
  ScratchDir dir2;
  auto g = loadedFilter(dir2, withSettings({"occluded_map_thr1: 5"}));
  for (const auto& frame : runScene(*g, ObjectScene{5.0, 2.0}, 12, false))
    for (int s : frame.object) EXPECT_NE(s, DynPoint::kCase3);
}

TEST(DynObjFilterCases, ParallelClassificationEqualsSequential) {
  for (double speed : {2.0, -2.0}) {
    ScratchDir dir;
    auto seq = loadedFilter(dir, withSettings({}));
    auto par = loadedFilter(dir, withSettings({}));
    const ObjectScene scene{speed > 0 ? 5.0 : 9.0, speed};
    const auto a = runScene(*seq, scene, 12, false);
    const auto b = runScene(*par, scene, 12, true);
    ASSERT_EQ(a.size(), b.size());
    bool any_dynamic = false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].object, b[k].object) << "frame " << k;
      EXPECT_EQ(a[k].background, b[k].background) << "frame " << k;
      EXPECT_EQ(a[k].steps2, b[k].steps2) << "frame " << k;
      EXPECT_EQ(a[k].steps3, b[k].steps3) << "frame " << k;
      for (int s : a[k].object) any_dynamic |= s != DynPoint::kStatic;
    }
    EXPECT_TRUE(any_dynamic) << "speed " << speed;
  }
}

// A row past the grid in the newest map makes the point invalid; below the
// horizon the same settings leave it static.
TEST(DynObjFilterCases, RowPastTheGridMakesThePointInvalid) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"hor_resolution_max: 0.0025", "ver_resolution_max: 0.0025"});
  const Eigen::Vector3d low = along(0.3, -0.5, 6.0);
  auto first = dyn_test::classifyFrame(*f, {framePoint(low.x(), low.y(), low.z())}, 0.0);
  finishFrame(*f, first, 1.0);
  ASSERT_EQ(f->depth_maps.size(), 1u);
  const Eigen::Vector3d high = along(0.3, 1.0, 6.0);
  const Eigen::Vector3d low2 = along(-0.3, -0.5, 6.0);
  auto refs = dyn_test::classifyFrame(*f, {framePoint(high.x(), high.y(), high.z()), framePoint(low2.x(), low2.y(), low2.z())}, 1.0);
  EXPECT_EQ(refs[0]->status, DynPoint::kInvalid);
  EXPECT_GE(refs[0]->proj.row, 628);
  EXPECT_EQ(refs[1]->status, DynPoint::kStatic);
}

// A walk through a box room (translation and turning) over 20 frames: every
// point is static. Rays every 0.03 rad, 16 x 10 x 4 m room.
TEST(DynObjFilterCases, StaticSceneOverTwentyFramesGivesNoDynamicPoint) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"points_num_perframe: 4000", "buffer_size: 16000", "self_x_f: 0.1", "self_x_b: -0.1",
                              "self_y_l: 0.1", "self_y_r: -0.1", "enter_min_thr1: 0.5", "enter_max_thr1: 0.5",
                              "dataset: 2"});
  const Eigen::Vector3d lo(-6, -4, -1.5), hi(10, 6, 2.5);
  int classified = 0;
  for (int k = 0; k < 20; ++k) {
    const double t = 0.1 * k;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.03 * k, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Vector3d pos(0.12 * k, 0.04 * k, 0.01 * k);
    std::vector<pcl::PointXYZINormal> points;
    for (double h = -3.1; h < 3.14; h += 0.03)
      for (double v = -0.24; v <= 0.24; v += 0.03) {
        const Eigen::Vector3d d = R * along(h, v, 1.0);
        double range = 1e9;
        for (int a = 0; a < 3; ++a) {
          if (std::fabs(d[a]) < 1e-9) continue;
          const double wall = d[a] > 0 ? hi[a] : lo[a];
          range = std::min(range, (wall - pos[a]) / d[a]);
        }
        const Eigen::Vector3d local = along(h, v, range);
        points.push_back(framePoint(local.x(), local.y(), local.z()));
      }
    ASSERT_TRUE(f->set_frame(dyn_test::frameCloud(points), R, pos, t));
    for (int i = 0; i < static_cast<int>(points.size()); ++i) f->classify_point(i);
    const std::vector<DynPoint*> refs = f->frame_points;
    for (const DynPoint* r : refs) {
      EXPECT_EQ(r->status, DynPoint::kStatic) << "frame " << k << " at " << r->local.transpose();
      ++classified;
    }
    finishFrame(*f, refs, t);
  }
  EXPECT_EQ(f->depth_maps.size(), 5u);
  EXPECT_GT(classified, 20 * 3000);
}
