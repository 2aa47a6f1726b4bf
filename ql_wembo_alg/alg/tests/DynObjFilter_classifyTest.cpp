// Projection into depth maps, point classification and depth-map updates of
// the dynamic-object filter.
#include <Eigen/Geometry>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DynObjFilterTestSupport.h"
#include "InputTestSupport.h"
#include "RunTestSupport.h"
#include "wembo_refine/DepthMap.h"
#include "wembo_refine/DynObjFilter.h"

using dyn_test::classifyFrame;
using dyn_test::finishFrame;
using dyn_test::framePoint;
using dyn_test::loadedFilter;
using input_test::ScratchDir;

namespace {

// Standard output goes first because the caller reads the oracle's count from the start of the
// text with atoi. If Python fails, its error text follows, atoi most likely yields 0, and the
// assertion prints the whole message.
std::string runPython(const std::string& script, const std::string& arg) {
  const ql_test::CommandResult r = ql_test::runPython(script, {arg});
  return r.out + r.err;
}

// Recomputes projections with Python floats (libm, double precision) and
// numpy float32 for the column; also counts the points whose column or row
// would differ if computed in the other precision.
const char* kProjectionOracle = R"PY(
import math, sys
import numpy as np
d = sys.argv[1]
head = np.fromfile(d + '/pose.bin', dtype='<f8')
M = head[:9].reshape(3, 3); c = head[9:12]
hres, vres = np.fromfile(d + '/res.bin', dtype='<f4')
w = np.fromfile(d + '/world.bin', dtype='<f8').reshape(-1, 3)
out = np.zeros((len(w), 6), dtype='<f8')
other = 0
pi_col = np.float32(3.141593); half_pi = float(np.float32(1.5707964))
for k, p in enumerate(w):
    q = [p[0] - c[0], p[1] - c[1], p[2] - c[2]]
    x = M[0, 0] * q[0] + M[0, 1] * q[1] + M[0, 2] * q[2]
    y = M[1, 0] * q[0] + M[1, 1] * q[1] + M[1, 2] * q[2]
    z = M[2, 0] * q[0] + M[2, 1] * q[1] + M[2, 2] * q[2]
    rng = np.float32(math.sqrt(x * x + y * y + z * z))
    h = np.float32(math.atan2(y, x))
    v = np.float32(math.atan2(z, math.sqrt(x * x + y * y)))
    col = math.floor((h + pi_col) / hres)
    row = math.floor((float(v) + half_pi) / float(vres))
    if col != math.floor((float(h) + 3.141593) / float(hres)) or \
       row != math.floor(float(np.float32(v + np.float32(1.5707964)) / vres)):
        other += 1
    out[k] = [h, v, rng, col, row, col * 628 + row]
out.tofile(d + '/expected.bin')
print(other)
)PY";

}  // namespace

// The rotation, position, resolutions and world points are written as raw binary, the Python
// script projects them on its own, and project_point must then reproduce each of its six values
// per point exactly.
TEST(DynObjFilterProjection, MatchesIndependentRecomputationOnManyPoints) {
  ScratchDir dir;
  DynObjFilter f;
  // At 0.0027 rad a row number can reach 1163, well past the 628 rows of the grid. The cells
  // compared below therefore include ones outside the map: project_point is expected to report
  // column * 628 + row unclamped and leave the range check to whoever writes the map.
  f.hor_resolution_max = 0.0031f;
  f.ver_resolution_max = 0.0027f;
  const Eigen::Matrix3d M =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.3, -0.5, 0.8).normalized()).toRotationMatrix();
  const Eigen::Vector3d c(12.5, -3.25, 1.75);
  const int n = 100000;
  std::mt19937 rng(58);
  std::uniform_real_distribution<double> u(-60.0, 60.0);
  std::vector<DynPoint> points(n);
  std::vector<double> world;
  for (auto& p : points) {
    // C++ does not fix the order in which these three draws are evaluated. That does no harm,
    // since the oracle is given the stored coordinates and not the seed.
    p.world = Eigen::Vector3d(u(rng), u(rng), u(rng) / 4);
    world.insert(world.end(), p.world.data(), p.world.data() + 3);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file. Keeping the stream open in a variable could leave Python reading a truncated file.
  const auto writeBin = [&](const char* name, const void* data, std::size_t bytes) {
    std::ofstream(dir.path() / name, std::ios::binary).write(static_cast<const char*>(data), bytes);
  };
  std::vector<double> pose(M.data(), M.data() + 9);
  // Eigen stores this matrix by columns, so the raw data of the transpose lists the rows of M,
  // which is the layout that reshape(3, 3) expects.
  const Eigen::Matrix3d Mt = M.transpose();  // row-major for the oracle
  pose.assign(Mt.data(), Mt.data() + 9);
  // The script reads the position from elements 9 to 11, so it has to follow the nine rotation
  // values directly.
  pose.insert(pose.end(), c.data(), c.data() + 3);
  writeBin("pose.bin", pose.data(), pose.size() * sizeof(double));
  // The resolutions are passed as 4-byte floats because the script divides by exactly these
  // single-precision values; sending them as doubles would also break its two-value unpacking.
  const float res[2] = {f.hor_resolution_max, f.ver_resolution_max};
  writeBin("res.bin", res, sizeof res);
  writeBin("world.bin", world.data(), world.size() * sizeof(double));
  std::ofstream(dir.path() / "oracle.py") << kProjectionOracle;

  const std::string out = runPython((dir.path() / "oracle.py").string(), dir.path().string());
  // The precision matters: some points change cell in the other precision.
  ASSERT_GT(std::atoi(out.c_str()), 0) << out;
  // Six doubles per point, in the order horizontal angle, vertical angle, range, column, row,
  // cell. The first three were float32 in the script, and widening to double is exact, so casting
  // them back restores the same bits.
  std::vector<double> expected(static_cast<std::size_t>(n) * 6);
  std::ifstream(dir.path() / "expected.bin", std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), expected.size() * sizeof(double));

  int mismatches = 0;
  for (int k = 0; k < n; ++k) {
    // The same map index works for all points because each point carries its own projection cache
    // and is projected here for the first time.
    f.project_point(points[k], 4, M, c);
    const DepthProjection& p = points[k].proj;
    const double* e = &expected[static_cast<std::size_t>(k) * 6];
    // The comparison is exact on purpose. A tolerance would hide the last-bit differences that
    // push a point near a cell border into the neighbouring cell.
    const bool same = p.hor_angle == static_cast<float>(e[0]) && p.ver_angle == static_cast<float>(e[1]) &&
                      p.range == static_cast<float>(e[2]) && p.column == e[3] && p.row == e[4] &&
                      p.cell == e[5];
    // The short circuit counts only differing points, and the limit of 5 keeps a systematic error
    // from printing 100000 failures.
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "point " << k << ": column " << p.column << " row " << p.row << " expected "
                    << e[3] << " " << e[4];
  }
  EXPECT_EQ(mismatches, 0);
}

// The slot is the map index modulo 19, so 22 lands on 3. A hit ignores the pose passed in, which
// means a point's cache must be reset before its storage serves another observation.
TEST(DynObjFilterProjection, CachesOneProjectionPerMapIndexModulo19) {
  DynObjFilter f;
  DynPoint p;
  p.world = Eigen::Vector3d(10, 0, 0);
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  f.project_point(p, 3, I, Eigen::Vector3d::Zero());
  EXPECT_FLOAT_EQ(p.proj.range, 10.0f);
  // Same slot (3 and 22): the cached projection, whatever the pose.
  f.project_point(p, 22, I, Eigen::Vector3d(5, 0, 0));
  EXPECT_FLOAT_EQ(p.proj.range, 10.0f);
  // Another slot: computed afresh.
  f.project_point(p, 4, I, Eigen::Vector3d(5, 0, 0));
  EXPECT_FLOAT_EQ(p.proj.range, 5.0f);
  // Straight ahead the angle is 0, so the column is floor(3.141593 / 0.02) = 157 in single
  // precision. The row is floor(1.5708 / 0.02) = 78, computed in double as in the oracle, and the
  // cell is 157 * 628 + 78 = 98674.
  EXPECT_EQ(p.proj.column, static_cast<int>(std::floor(3.141593f / 0.02f)));
  EXPECT_EQ(p.proj.row, static_cast<int>(std::floor(1.5707963705062866 / static_cast<double>(0.02f))));
  EXPECT_EQ(p.proj.cell, p.proj.column * 628 + p.proj.row);
  // Without this reset slot 3 would still answer with the 10 m range from the first call.
  p.reset_for_reuse();
  f.project_point(p, 3, I, Eigen::Vector3d(5, 0, 0));
  EXPECT_FLOAT_EQ(p.proj.range, 5.0f);
}

TEST(DynObjFilterClassify, InvalidPointsFollowBlindRangeAndBodyBoxes) {
  struct Case {
    int dataset;
    double x, y, z;
    int status;
    const char* why;
  };
  // The cases come in near pairs, so that one condition at a time decides. For example, (0.05,
  // 0.9, 0.05) is 0.9 m away, far outside blind_dis, and so only the sensor box can reject it;
  // (0.1, 0.1, 0.1) is 0.17 m away and is rejected by range.
  const Case cases[] = {
      {0, 2.5, 0.5, -0.95, 6, "body box 5"},
      {2, 2.5, 0.5, -0.95, 0, "no body boxes in dataset 2"},
      {0, 2.5, 0.62, -0.95, 0, "just beside box 5"},
      {0, -0.8, -1.3, -0.5, 6, "body box 1"},
      {0, -1.3, 1.3, -0.6, 6, "body box 2"},
      {0, 1.5, -1.1, -0.7, 6, "body box 3"},
      {0, 2.5, -0.5, -0.95, 6, "body box 4"},
      {1, 0.05, 0.9, 0.05, 6, "sensor box of dataset 1"},
      {0, 0.05, 0.9, 0.05, 0, "no sensor box in dataset 0"},
      {1, 0.05, 1.0, 0.05, 0, "sensor box is open"},
      {0, 0.1, 0.1, 0.1, 6, "nearer than blind_dis 0.3"},
      {0, 0.3, 0.0, 0.0, 0, "at blind_dis exactly"},
      {2, 8.0, -3.0, 1.0, 0, "a valid point stays static"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The dataset selects which boxes apply, so each case loads its own filter. blind_dis is set
    // explicitly because two cases depend on the value 0.3.
    auto f = loadedFilter(dir, {"dataset: " + std::to_string(c.dataset), "blind_dis: 0.3"});
    const auto refs = classifyFrame(*f, {framePoint(c.x, c.y, c.z)}, 2.0);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0]->status, c.status) << c.why;
  }
}

TEST(DynObjFilterClassify, FillsRecordsAndMarksThe666Frames) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"dataset: 0"});
  // A rotation other than identity is needed here: with identity, a record holding R in place of
  // its transpose would pass unnoticed.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Vector3d t(1, 2, 3);
  ASSERT_TRUE(f->set_frame(dyn_test::frameCloud({framePoint(5, 1, 0, 666.9f), framePoint(5, 2, 0, 667.0f),
                                                 framePoint(5, 3, 0, 665.99f)}),
                           R, t, 9.5));
  // classify_point writes record i of the buffer selected here, so the buffer has to be chosen
  // before the calls.
  f->current_buffer = 0;
  for (int i = 0; i < 3; ++i) f->classify_point(i);
  f->classify_point(3);  // beyond the frame: ignored
  const auto& buffer = f->point_buffers[0];
  // frame_points refers to the records inside the buffer and holds no copies; later changes to a
  // record's status are seen through both.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f->frame_points[i], &buffer[i]);
  const DynPoint& r = buffer[0];
  EXPECT_TRUE(r.world.isApprox(R * Eigen::Vector3d(5, 1, 0) + t));
  EXPECT_TRUE(r.rotation.isApprox(R.transpose()));
  EXPECT_EQ(r.position, t);
  EXPECT_EQ(r.time, 9.5);
  EXPECT_EQ(r.local, Eigen::Vector3d(5, 1, 0));
  EXPECT_EQ(r.intensity, 7.0f);
  EXPECT_EQ(r.status, 0);
  // The mark depends on the whole part of the point's time value: 666.9 is marked, while 667.0 and
  // 665.99 are not.
  EXPECT_TRUE(buffer[0].marker);
  EXPECT_FALSE(buffer[1].marker);
  EXPECT_FALSE(buffer[2].marker);
  EXPECT_EQ(buffer[3].time, -1.0);  // untouched

  // A frame larger than a point buffer is refused.
  std::vector<pcl::PointXYZINormal> many(65, framePoint(5, 0, 0));
  // The refusal is reported through the return value. If the per-frame capacity supplied by
  // loadedFilter is raised to 65 or more, this cloud has to grow with it.
  EXPECT_FALSE(f->set_frame(dyn_test::frameCloud(many), R, t, 10.0));
}

// ---- Depth maps ----------------------------------------------------------

TEST(DepthMap, ConstructsEmptyAndResetClearsEverything) {
  DepthMap m(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3), 4.5, 1);
  // The grid is not a whole number of columns: 789369 = 1256 * 628 + 601, so the last column ends
  // at row 600.
  ASSERT_EQ(m.cells.size(), 789369u);
  EXPECT_EQ(m.cell_numbers.front(), 0);
  EXPECT_EQ(m.cell_numbers.back(), 789368);
  EXPECT_EQ(m.map_index, 1);
  EXPECT_EQ(m.time, 4.5);
  // Index -1 means that a cell has no record. The depth arrays cannot tell this by themselves, as
  // they hold 0 for an empty cell.
  EXPECT_EQ(m.deepest[789368], -1);
  EXPECT_EQ(m.nearest[0], -1);
  DynPoint p;
  // The last cell is filled as well as a low one, so a reset that stops short of the end is
  // noticed. The cells hold plain pointers; the record lives on this function's stack and must
  // survive the reset.
  m.cells[789368].push_back(&p);
  m.cells[5].push_back(&p);
  m.max_depth[5] = m.min_depth[5] = m.static_min[5] = m.static_max[5] = 3.0f;
  m.deepest[5] = m.nearest[5] = 0;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitX()).toRotationMatrix();
  m.reset(R, Eigen::Vector3d(7, 8, 9), 6.0, 7);
  EXPECT_TRUE(m.cells[789368].empty());
  EXPECT_TRUE(m.cells[5].empty());
  EXPECT_EQ(m.max_depth[5] + m.min_depth[5] + m.static_min[5] + m.static_max[5], 0.0f);
  EXPECT_EQ(m.deepest[5], -1);
  EXPECT_EQ(m.nearest[5], -1);
  EXPECT_EQ(m.rotation, R);
  EXPECT_EQ(m.position, Eigen::Vector3d(7, 8, 9));
  EXPECT_EQ(m.time, 6.0);
  EXPECT_EQ(m.map_index, 7);
}

// buffer_delay 0.1 and frame_dur 0.1: a record enters a map once the frame
// time is 0.05 past its own.
TEST(DynObjFilterDepthMaps, OnlyRecordsThatWaitedTheBufferDelayEnter) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"buffer_delay: 0.1", "frame_dur: 0.1"});
  auto a = classifyFrame(*f, {framePoint(5, 0, 0), framePoint(6, 1, 0)}, 1.0);
  f->point_queue.push(a.data(), a.size());
  // At this moment the records have waited 0 s, less than 0.1 - 0.1 / 2 = 0.05 s, so they stay
  // queued and no map is opened.
  f->update_depth_maps(1.0);
  EXPECT_EQ(f->point_queue.size(), 2);
  EXPECT_TRUE(f->depth_maps.empty());
  // The queue still points into buffer 0. Classifying the second frame there would overwrite the
  // first frame's waiting records.
  f->current_buffer = 1;
  auto b = classifyFrame(*f, {framePoint(7, 0, 0)}, 1.04);
  f->point_queue.push(b.data(), b.size());
  f->update_depth_maps(1.06);  // frame a waited 0.06, frame b 0.02
  EXPECT_EQ(f->point_queue.size(), 1);
  EXPECT_EQ(f->point_queue.front(), b[0]);
  ASSERT_EQ(f->depth_maps.size(), 1u);
  const DepthMap& m = *f->depth_maps.back();
  EXPECT_EQ(m.map_index, 1);
  // The map takes the time of the record that opened it, 1.0, and not the update time of 1.06.
  EXPECT_EQ(m.time, 1.0);
  EXPECT_EQ(m.cells[a[0]->proj.cell], std::vector<DynPoint*>{a[0]});
  EXPECT_EQ(m.cells[a[1]->proj.cell], std::vector<DynPoint*>{a[1]});
}

// depth_map_dur 0.2: a record 0.15 or more after the newest map opens the
// next one; with 5 maps the sixth reuses the storage of the first.
TEST(DynObjFilterDepthMaps, SixthMapReusesTheOldestWithIndexSix) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"max_depth_map_num: 5", "depth_map_dur: 0.2", "frame_dur: 0.1"});
  const DepthMap* first = nullptr;
  std::vector<DynPoint*> last;
  // Frames are 0.2 s apart, more than the 0.2 - 0.1 / 2 = 0.15 s needed, so each one opens a map.
  // The sensor advances 1 m per frame and the point lies 5 + k ahead of it, which puts the last
  // point at world x = 5 + 10 = 15.
  for (int k = 0; k < 6; ++k) {
    const double t = 0.2 * k;
    last = classifyFrame(*f, {framePoint(5 + k, 0, 0)}, t, Eigen::Vector3d(k, 0, 0));
    // Finishing a full second after the frame's own time puts it past the buffer delay, so its
    // record enters a map within the same iteration.
    finishFrame(*f, last, t + 1.0);
    ASSERT_EQ(f->depth_maps.size(), static_cast<std::size_t>(std::min(k + 1, 5)));
    if (k == 0) first = f->depth_maps.front().get();
  }
  const DepthMap& newest = *f->depth_maps.back();
  EXPECT_EQ(&newest, first);
  // The index counts maps ever opened and is not a position in the list. A reused map needs a new
  // one: records that cached a projection for index 1 would otherwise get that old result back for
  // the new pose.
  EXPECT_EQ(newest.map_index, 6);
  EXPECT_EQ(f->map_count, 6);
  EXPECT_EQ(f->depth_maps.front()->map_index, 2);
  EXPECT_DOUBLE_EQ(newest.time, 1.0);
  EXPECT_EQ(newest.position, Eigen::Vector3d(5, 0, 0));
  // Only the sixth frame's record is left in the reused map.
  std::size_t held = 0;
  for (const auto& cell : newest.cells) held += cell.size();
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(newest.cells[last[0]->proj.cell].front(), last[0]);
  EXPECT_FLOAT_EQ(last[0]->proj.range, 10.0f);  // world x 15, seen from the map's x 5
}

TEST(DynObjFilterDepthMaps, FullCellIgnoresFurtherRecordsAndStatusesSetTheirRanges) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"max_pixel_points: 3"});
  // One direction, ranges 5, 6, 4 (one case-1 record), then 2 and 9 find the
  // cell full; an invalid record elsewhere is not written.
  auto refs = classifyFrame(*f, {framePoint(5, 0, 0), framePoint(6, 0, 0), framePoint(4, 0, 0), framePoint(2, 0, 0), framePoint(9, 0, 0), framePoint(0, 8, 0)},
                            0.0);
  // The statuses are overridden after classification and before the records are handed to the
  // maps, because the map update reads them.
  refs[2]->status = DynPoint::kCase1;
  refs[5]->status = DynPoint::kInvalid;
  finishFrame(*f, refs, 1.0);
  ASSERT_EQ(f->depth_maps.size(), 1u);
  const DepthMap& m = *f->depth_maps.back();
  const int cell = refs[0]->proj.cell;
  EXPECT_EQ(m.cells[cell], (std::vector<DynPoint*>{refs[0], refs[1], refs[2]}));
  EXPECT_FLOAT_EQ(m.max_depth[cell], 6.0f);
  // These are positions within the cell's own list: 6 m is entry 1 and 4 m is entry 2.
  EXPECT_EQ(m.deepest[cell], 1);
  EXPECT_FLOAT_EQ(m.min_depth[cell], 4.0f);
  EXPECT_EQ(m.nearest[cell], 2);
  // The 4 m record counts for min_depth but not for the static range, since its status is case 1.
  // That leaves 5 and 6.
  EXPECT_FLOAT_EQ(m.static_min[cell], 5.0f);
  EXPECT_FLOAT_EQ(m.static_max[cell], 6.0f);
  EXPECT_TRUE(m.cells[refs[5]->proj.cell].empty());
  // Records that find their cell full, or are invalid, are still taken off the queue; they are not
  // kept for a later map.
  EXPECT_TRUE(f->point_queue.empty());
}

TEST(DynObjFilterDepthMaps, NoMapsKeptMeansRecordsAreDropped) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"max_depth_map_num: 0"});
  ASSERT_EQ(f->buffer_count, 2);
  auto refs = classifyFrame(*f, {framePoint(5, 0, 0)}, 0.0);
  finishFrame(*f, refs, 1.0);
  EXPECT_TRUE(f->depth_maps.empty());
  EXPECT_EQ(f->map_count, 0);
  // The queue has to drain even though no map takes the records, or it would fill up over a run.
  EXPECT_TRUE(f->point_queue.empty());
}

// With 0.0025 resolutions the grid's 628 rows span only half the sphere: a
// point 1 rad above the horizon has row 1028, which must not land in a cell
// of the next column. Seen along -y its column is 628.
TEST(DynObjFilterDepthMaps, ProjectionOutsideTheRowsIsNotWritten) {
  ScratchDir dir;
  auto f = loadedFilter(dir, {"hor_resolution_max: 0.0025", "ver_resolution_max: 0.0025"});
  // The direction gives column floor((3.1416 - 1.5708) / 0.0025) = 628 and row floor((1 + 1.5708)
  // / 0.0025) = 1028.
  auto refs = classifyFrame(*f, {framePoint(0, -std::cos(1.0) * 5, std::sin(1.0) * 5)}, 0.0);
  finishFrame(*f, refs, 1.0);
  ASSERT_EQ(f->depth_maps.size(), 1u);
  const DynPoint& r = *refs[0];
  // Status 0 shows that the record is kept out because of its row and not because it was
  // classified as invalid.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.proj.row, 1028);
  // The number is 628 * 628 + 1028 = 395412, which is also column 629, row 400. A check of the
  // cell number alone would accept it, so the row needs its own check.
  ASSERT_LT(r.proj.cell, 789369);  // a cell number that exists, in the wrong column
  std::size_t held = 0;
  // Counting over the whole map also catches a record written to some other wrong cell.
  for (const auto& cell : f->depth_maps.back()->cells) held += cell.size();
  EXPECT_EQ(held, 0u);
}
