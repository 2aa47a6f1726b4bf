// The container tables rewritten from optimised frame poses: angles and
// quaternions against scipy, the global shift taken off only when this run
// carries it, the trajectory point table, bounded rewrites of short tables and
// the marks placed between frames.
#include "MergeRunTestSupport.h"

#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <iomanip>

namespace {

using merge_test::Stages;
using Poses = std::vector<Eigen::Isometry3d>;

using merge_test::kBaseTime;

Eigen::Isometry3d rollPitchYawIsometry(double roll, double pitch, double yaw, const Eigen::Vector3d& t) {
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  p.translation() = t;
  return p;
}

// Poses over the angle ranges (yaw past +-pi/2, pitch near +-pi/2) in the
// merged frame shifted by `shift`.
Poses samplePoses(const Eigen::Vector3d& shift) {
  const double angles[][3] = {{0.1, -0.2, 0.3}, {3.0, 0.5, -2.9}, {-1.2, 1.5, 1.7}, {0.0, -1.55, 3.1}, {-3.1, 0.01, -0.4}, {2.2, -0.9, 2.5}};
  Poses poses;
  for (int k = 0; k < 6; ++k)
    poses.push_back(rollPitchYawIsometry(angles[k][0], angles[k][1], angles[k][2], shift + Eigen::Vector3d(k, -2.0 * k, 0.5 * k)));
  return poses;
}

std::vector<double> times(std::size_t n) {
  std::vector<double> t;
  for (std::size_t k = 0; k < n; ++k) t.push_back(0.25 + k);
  return t;
}

// A container with `rows` rows in each trajectory table; every field starts
// at a value the writers must either replace or keep.
std::unique_ptr<Qldata_pack> tablesPack(std::size_t rows) {
  auto pack = std::make_unique<Qldata_pack>();
  Basetime_qldata_pack basetime;
  basetime.base_time = 5;
  Trajectory_info_qldata_pack info;
  info.base_time = 5;
  Trajectory_las_qldata_pack las;
  las.offset_x = las.offset_y = las.offset_z = 7.0;
  las.scale_x = las.scale_y = las.scale_z = 0.01;
  for (std::size_t k = 0; k < rows; ++k) {
    const double v = 900.0 + k;
    basetime.dq_basetime_data.push_back({v, v, v, v, v, v, v});
    Trajectory_info_file_cell cell;
    cell.timestamp = cell.x = cell.y = cell.z = v;
    cell.aux_int1 = static_cast<std::int32_t>(k);
    cell.aux_int2 = -3;
    cell.aux_int3 = 77;
    info.dq_trajectory_info_data.push_back(cell);
    las.dq_point_cell.push_back({v, v, -v, v, 1.0, 2.0, 3.0, 4.0, 5.0 + k});
  }
  pack->readd_sub_data_by_copy(&basetime);
  pack->readd_sub_data_by_copy(&info);
  pack->readd_sub_data_by_copy(&las);
  return pack;
}

template <class Table>
Table& table(Qldata_pack& pack, QLDATA_SUB_FILE_TYPE type) {
  return *dynamic_cast<Table*>(pack.get_sub_data_ptr_by_type(type));
}

// A pipeline object whose run is shifted by `shift` when a data set carried
// it; `stale` leaves the shift of an earlier run that no data set carries.
mapmerge_opt pipelineWithShift(const Eigen::Vector3d& shift, bool carried, bool stale = false) {
  mapmerge_opt m;
  m.each_data.resize(2);
  m.has_first_global_shift = carried || stale;
  for (int a = 0; a < 3; ++a) m.global_shift[a] = m.has_first_global_shift ? shift[a] : 0.0;
  m.each_data[1].global_shift_flag = carried;
  return m;
}

}  // namespace

// Roll, pitch, yaw against scipy's intrinsic Z-Y-X angles reversed, the
// quaternion against as_quat up to sign; positions lose the shift.
TEST(MergeTables, AnglesAndQuaternionsMatchScipy) {
  const Eigen::Vector3d shift(-500000.0, -4000000.0, -20.0);
  mapmerge_opt m = pipelineWithShift(shift, true);
  const Poses poses = samplePoses(shift);
  auto pack = tablesPack(poses.size() + 2);
  ASSERT_TRUE(Stages::base_time_table(m, pack.get(), kBaseTime, times(poses.size()), poses));
  ASSERT_TRUE(Stages::traj_info_table(m, pack.get(), kBaseTime, times(poses.size()), poses));

  const auto& base = table<Basetime_qldata_pack>(*pack, QLDATA_BASETIME);
  const auto& info = table<Trajectory_info_qldata_pack>(*pack, QLDATA_TRAJECTORY_INFO);
  EXPECT_EQ(base.base_time, kBaseTime);
  EXPECT_EQ(info.base_time, kBaseTime);
  ASSERT_EQ(base.dq_basetime_data.size(), poses.size() + 2);
  ASSERT_EQ(info.dq_trajectory_info_data.size(), poses.size() + 2);
  ql_test::PythonOracle oracle;
  {
    std::ofstream rows(oracle.path("rows.txt"));
    rows << std::setprecision(17);
    for (std::size_t k = 0; k < poses.size(); ++k) {
      const Basetime_file_cell& b = base.dq_basetime_data[k];
      const Trajectory_info_file_cell& q = info.dq_trajectory_info_data[k];
      const Eigen::Vector3d t = poses[k].translation() - shift;
      EXPECT_EQ(q.timestamp, 0.25 + k);
      EXPECT_EQ(q.aux_int1, static_cast<std::int32_t>(k));
      EXPECT_EQ(q.aux_int3, 77);
      EXPECT_NEAR((Eigen::Vector3d(q.x, q.y, q.z) - t).norm(), 0.0, 1e-9);
      EXPECT_EQ(b.timestamp, 0.25 + k);
      EXPECT_NEAR((Eigen::Vector3d(b.x, b.y, b.z) - t).norm(), 0.0, 1e-9);
      const Eigen::Matrix3d r = poses[k].linear();
      for (int e = 0; e < 9; ++e) rows << r(e / 3, e % 3) << ' ';
      rows << b.roll << ' ' << b.pitch << ' ' << b.yaw << ' ' << q.quat.x() << ' ' << q.quat.y() << ' ' << q.quat.z()
           << ' ' << q.quat.w() << '\n';
    }
  }
  // Rows past the poses keep every field.
  for (std::size_t k = poses.size(); k < poses.size() + 2; ++k) {
    EXPECT_EQ(base.dq_basetime_data[k].yaw, 900.0 + k);
    EXPECT_EQ(info.dq_trajectory_info_data[k].x, 900.0 + k);
  }
  ASSERT_EQ(oracle.run("import numpy as np\n"
                       "from scipy.spatial.transform import Rotation\n"
                       "a = np.loadtxt('rows.txt', ndmin=2)\n"
                       "r = Rotation.from_matrix(a[:, :9].reshape(-1, 3, 3))\n"
                       "want = r.as_euler('ZYX')[:, ::-1]\n"
                       "assert np.abs(a[:, 9:12] - want).max() < 1e-9, (a[:, 9:12], want)\n"
                       "q, wq = a[:, 12:16], r.as_quat()\n"
                       "assert np.abs(np.linalg.norm(q, axis=1) - 1).max() < 1e-12\n"
                       "assert np.minimum(np.abs(q - wq).max(axis=1), np.abs(q + wq).max(axis=1)).max() < 1e-12\n"),
            0)
      << oracle.log();
}

// The shift leaves positions and becomes the point table's offsets only when
// this run carries it: a shift left from an earlier run on the same object
// changes nothing.
TEST(MergeTables, ShiftIsTakenOffOnlyWhenThisRunCarriesIt) {
  const Eigen::Vector3d shift(-500000.0, -4000000.0, -20.0);
  struct Case {
    const char* name;
    bool carried, stale, replay;
    bool shifted;
  };
  const Case cases[] = {{"carried by a data set", true, false, false, true},
                        {"left from an earlier run", false, true, false, false},
                        {"read from replay files", false, true, true, true},
                        {"no shift", false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapmerge_opt m = pipelineWithShift(shift, c.carried, c.stale);
    Stages::set_shift_from_replay(m, c.replay);
    const Poses poses = samplePoses(shift);
    const std::size_t n = poses.size();
    auto pack = tablesPack(n + 1);
    ASSERT_TRUE(Stages::base_time_table(m, pack.get(), kBaseTime, times(n), poses));
    ASSERT_TRUE(Stages::traj_las_table(m, pack.get(), times(n), poses));
    const Eigen::Vector3d off = c.shifted ? Eigen::Vector3d(-shift) : Eigen::Vector3d::Zero();
    const auto& base = table<Basetime_qldata_pack>(*pack, QLDATA_BASETIME).dq_basetime_data;
    // Unshifted = shifted + offset.
    EXPECT_NEAR(base[2].x, poses[2].translation().x() + off.x(), 1e-9);
    EXPECT_NEAR(base[2].y, poses[2].translation().y() + off.y(), 1e-9);

    const auto& las = table<Trajectory_las_qldata_pack>(*pack, QLDATA_TRAJECTORY_LAS);
    EXPECT_EQ(las.offset_x, off.x());
    EXPECT_EQ(las.offset_y, off.y());
    EXPECT_EQ(las.offset_z, off.z());
    EXPECT_EQ(las.scale_x, 0.0001);
    EXPECT_EQ(las.scale_y, 0.0001);
    EXPECT_EQ(las.scale_z, 0.0001);
    ASSERT_EQ(las.dq_point_cell.size(), n + 1);
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (std::size_t k = 0; k <= n; ++k) {
      const Point_qldata_cell& p = las.dq_point_cell[k];
      if (k < n) {
        // Rows hold the shifted coordinates: offset + row is unshifted.
        EXPECT_EQ(p.gps_time, 0.25 + k);
        EXPECT_EQ(p.x, poses[k].translation().x());
        EXPECT_EQ(p.z, poses[k].translation().z());
      } else {
        EXPECT_EQ(p.x, 900.0 + k);  // past the poses: kept
        EXPECT_EQ(p.y, -900.0 - k);
      }
      EXPECT_EQ(p.intensity, 5.0 + k);
      const double abs[3] = {off.x() + p.x, off.y() + p.y, off.z() + p.z};
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], abs[a]), hi[a] = std::max(hi[a], abs[a]);
    }
    EXPECT_EQ(las.min_x, lo[0]);
    EXPECT_EQ(las.max_y, hi[1]);
    EXPECT_EQ(las.min_z, lo[2]);
    EXPECT_EQ(las.max_x, hi[0]);
  }
}

// Missing tables, tables of another class and tables shorter than the poses:
// false with a log line; a short table gets its rows rewritten, none added.
TEST(MergeTables, MissingOrShortTablesAnswerFalse) {
  mapmerge_opt m;
  const Poses poses = samplePoses(Eigen::Vector3d::Zero());
  const std::size_t n = poses.size();
  {
    ql_test::SpdlogCapture log;
    Qldata_pack empty;
    EXPECT_FALSE(Stages::base_time_table(m, &empty, kBaseTime, times(n), poses));
    EXPECT_FALSE(Stages::traj_info_table(m, &empty, kBaseTime, times(n), poses));
    EXPECT_FALSE(Stages::traj_las_table(m, nullptr, times(n), poses));
    EXPECT_FALSE(Stages::marks_table(m, &empty, kBaseTime, times(n), poses));
    EXPECT_EQ(log.countLine("load basetime_base_pack failed"), 1);
    EXPECT_EQ(log.countLine("load trajectory_info_base_pack failed"), 1);
    EXPECT_EQ(log.countLine("load trajectory_las_base_pack failed"), 1);
    EXPECT_EQ(empty.sub_packs.size(), 0u);
  }
  {
    ql_test::SpdlogCapture log;
    Qldata_pack odd;
    odd.sub_packs[QLDATA_BASETIME] = new Trajectory_info_qldata_pack();
    EXPECT_FALSE(Stages::base_time_table(m, &odd, kBaseTime, times(n), poses));
    EXPECT_EQ(log.countLine("load basetime_pack failed"), 1);
  }
  {
    ql_test::SpdlogCapture log;
    auto pack = tablesPack(n - 2);
    EXPECT_FALSE(Stages::base_time_table(m, pack.get(), kBaseTime, times(n), poses));
    EXPECT_FALSE(Stages::traj_info_table(m, pack.get(), kBaseTime, times(n), poses));
    EXPECT_FALSE(Stages::traj_las_table(m, pack.get(), times(n), poses));
    EXPECT_NE(log.text().find("holds 4 rows for 6 frames"), std::string::npos) << log.text();
    const auto& base = table<Basetime_qldata_pack>(*pack, QLDATA_BASETIME).dq_basetime_data;
    const auto& info = table<Trajectory_info_qldata_pack>(*pack, QLDATA_TRAJECTORY_INFO).dq_trajectory_info_data;
    const auto& las = table<Trajectory_las_qldata_pack>(*pack, QLDATA_TRAJECTORY_LAS).dq_point_cell;
    ASSERT_EQ(base.size(), n - 2);
    ASSERT_EQ(info.size(), n - 2);
    ASSERT_EQ(las.size(), n - 2);
    EXPECT_EQ(base.back().timestamp, 0.25 + (n - 3));
    EXPECT_EQ(info.back().x, poses[n - 3].translation().x());
    EXPECT_EQ(las.back().z, poses[n - 3].translation().z());
  }
}

namespace {

// A container with the given mark rows (absolute times) and an output row per
// mark named after it.
std::unique_ptr<Qldata_pack> marksPack(const std::vector<double>& mark_times, double first_angle,
                                       std::size_t output_rows) {
  auto pack = std::make_unique<Qldata_pack>();
  Mark_point_qldata_pack marks;
  Alg_out_mark_points_qldata_pack out;
  for (std::size_t i = 0; i < mark_times.size(); ++i)
    marks.dq_mark_point_data.push_back({"m" + std::to_string(i), mark_times[i], i == 0 ? first_angle : 42.0});
  for (std::size_t i = 0; i < output_rows; ++i) out.dq_control_point_data.push_back({"p" + std::to_string(i), 1, 2, 3});
  pack->readd_sub_data_by_copy(&marks);
  pack->readd_sub_data_by_copy(&out);
  return pack;
}

const std::deque<Control_point_file_cell>& placedMarks(Qldata_pack& pack) {
  return table<Alg_out_mark_points_qldata_pack>(pack, QLDATA_ALG_OUT_MARK_POINTS).dq_control_point_data;
}

}  // namespace

// Frames at b + 0 .. b + 4 turned a quarter about z, 10 m apart along x.
// Only marks strictly inside a frame pair are placed, at most one per pair,
// interpolated along the lever arm ends and unshifted.
TEST(MergeTables, MarksArePlacedStrictlyInsideFramePairs) {
  const Eigen::Vector3d shift(1000.0, 2000.0, 0.0);
  mapmerge_opt m = pipelineWithShift(shift, true);
  const double b = static_cast<double>(kBaseTime);
  Poses poses;
  std::vector<double> t;
  for (int k = 0; k < 5; ++k) {
    poses.push_back(rollPitchYawIsometry(0.0, 0.0, M_PI / 2, shift + Eigen::Vector3d(10.0 * k, 0.0, 0.0)));
    t.push_back(k);
  }
  // Before the first frame, two in pair (1, 2), one in pair (2, 3), exactly
  // at frame 3, after the last frame.
  auto pack = marksPack({b - 0.5, b + 1.25, b + 1.5, b + 2.5, b + 3.0, b + 4.5}, 100.0, 6);
  EXPECT_TRUE(Stages::marks_table(m, pack.get(), kBaseTime, t, poses));
  const auto& placed = placedMarks(*pack);
  ASSERT_EQ(placed.size(), 2u);
  // Lever (0.213862, 0, -0.033872) turned a quarter about z.
  const struct {
    const char* name;
    double x;
  } want[] = {{"p1", 12.5}, {"p3", 25.0}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(placed[i].name, want[i].name);
    EXPECT_NEAR(placed[i].x, want[i].x, 1e-9);
    EXPECT_NEAR(placed[i].y, 0.213862, 1e-9);
    EXPECT_NEAR(placed[i].z, -0.033872, 1e-9);
  }

  // One frame, or none: no pair, the output is emptied.
  for (std::size_t frames : {1u, 0u}) {
    auto single = marksPack({b + 0.5}, 0.0, 1);
    EXPECT_TRUE(Stages::marks_table(m, single.get(), kBaseTime, std::vector<double>(t.begin(), t.begin() + frames),
                                    Poses(poses.begin(), poses.begin() + frames)));
    EXPECT_TRUE(placedMarks(*single).empty());
  }

  // An output holding fewer rows than marks: the marks past it are not placed.
  ql_test::SpdlogCapture log;
  auto short_out = marksPack({b + 0.5, b + 1.5, b + 2.5}, 100.0, 2);
  EXPECT_FALSE(Stages::marks_table(m, short_out.get(), kBaseTime, t, poses));
  ASSERT_EQ(placedMarks(*short_out).size(), 2u);
  EXPECT_EQ(placedMarks(*short_out)[1].name, "p1");
  EXPECT_NE(log.text().find("holds 2 rows for 3 marks"), std::string::npos);
}

// The first mark's angle picks the lever arm: strictly within 1 degree of 0
// or 360 one mounting, anything else the other.
TEST(MergeTables, FirstMarkAngleChoosesTheLeverArm) {
  const struct {
    double angle;
    Eigen::Vector3d lever;
  } cases[] = {{359.5, {0.0, 0.120209, -0.245021}},
               {0.5, {0.0, 0.120209, -0.245021}},
               {1.0, {0.213862, 0.0, -0.033872}},
               {358.0, {0.213862, 0.0, -0.033872}}};
  mapmerge_opt m;
  const Poses still(2, Eigen::Isometry3d::Identity());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    auto pack = marksPack({static_cast<double>(kBaseTime) + 0.5}, c.angle, 1);
    EXPECT_TRUE(Stages::marks_table(m, pack.get(), kBaseTime, {0.0, 1.0}, still));
    ASSERT_EQ(placedMarks(*pack).size(), 1u);
    const Control_point_file_cell& p = placedMarks(*pack)[0];
    EXPECT_EQ(Eigen::Vector3d(p.x, p.y, p.z), c.lever);
  }
}
