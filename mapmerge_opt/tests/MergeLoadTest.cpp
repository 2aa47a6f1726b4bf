// The loading stage: LAS and host clouds into the run's global-shift frame,
// the trajectory, the merge cloud file of each data set, failures and cancel.
#include "MergeRunTestSupport.h"

#include "las/laszip_api.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using merge_test::contains;
using merge_test::ScratchDir;
using merge_test::Stages;
using merge_test::statusPack;
using merge_test::unscrambledLog;

// One point as writeLas stores it: coordinates before any global shift, and the GPS time that the
// loader is expected to carry into data[3] of the merge cloud.
struct LasPoint {
  double x, y, z, t;
};

// A LAS 1.2 file of point format 1 (with GPS time); coordinates must be
// multiples of `scale`.
void writeLas(const fs::path& file, const std::vector<LasPoint>& points, double scale = 0.001) {
  // The ASSERT macros return from this helper only, so a caller goes on after a failed write; the
  // recorded failure still fails the test. The stream closes on return, so the file is complete
  // before load() opens it.
  std::ofstream out(file, std::ios::binary);
  laszip_POINTER w = nullptr;
  ASSERT_EQ(laszip_create(&w), 0);
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(w, &h), 0);
  ASSERT_EQ(laszip_get_point_pointer(w, &p), 0);
  // Format 1 is the 20-byte base record plus an 8-byte GPS time, so the record length must be 28.
  // Both, like the point count, have to be set before the writer opens, because opening writes the
  // header.
  h->point_data_format = 1;
  h->point_data_record_length = 28;
  h->number_of_point_records = static_cast<laszip_U32>(points.size());
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = scale;
  ASSERT_EQ(laszip_open_writer_stream(w, out, 0, 0), 0);
  for (const LasPoint& q : points) {
    // LAS stores each coordinate as an integer times the scale: with 0.001, 10000.001 becomes
    // 10000001. p points at the writer's own current point, so setting gps_time there is enough
    // before laszip_write_point.
    const laszip_F64 xyz[3] = {q.x, q.y, q.z};
    ASSERT_EQ(laszip_set_coordinates(w, xyz), 0);
    p->gps_time = q.t;
    ASSERT_EQ(laszip_write_point(w), 0);
  }
  ASSERT_EQ(laszip_close_writer(w), 0);
  ASSERT_EQ(laszip_destroy(w), 0);
}

// One trajectory sample: t is in seconds relative to the pack's base_time, and q is built in
// Eigen's argument order w, x, y, z.
struct TrajectoryRow {
  double t, x, y, z;
  Eigen::Quaterniond q;
};

// Builds a pack whose only sub-pack is a trajectory. It goes in by copy because the local one ends
// with this function. Empty rows still give a trajectory sub-pack, which is a different failure
// from having none.
std::unique_ptr<Qldata_pack> trajectoryPack(const std::vector<TrajectoryRow>& rows, std::uint64_t base_time = 1700000000) {
  auto pack = std::make_unique<Qldata_pack>();
  Trajectory_info_qldata_pack trajectory;
  trajectory.base_time = base_time;
  for (const TrajectoryRow& r : rows) {
    Trajectory_info_file_cell cell;
    cell.timestamp = r.t;
    cell.x = r.x;
    cell.y = r.y;
    cell.z = r.z;
    cell.quat = r.q;
    trajectory.dq_trajectory_info_data.push_back(cell);
  }
  pack->readd_sub_data_by_copy(&trajectory);
  return pack;
}

const std::vector<TrajectoryRow> kTwoPoses = {{0.0, 1.0, 2.0, 3.0, Eigen::Quaterniond::Identity()},
                                              {0.5, 4.0, 5.0, 6.0, Eigen::Quaterniond::Identity()}};

// A loading run over data sets added one by one (LAS files or host clouds).
struct LoadRun {
  ScratchDir dir{"load"};
  mapmerge_opt merge;
  // Owns the packs that each_data refers to by raw pointer. Growing this vector moves the
  // unique_ptrs but not the packs, so those pointers stay valid.
  std::vector<std::unique_ptr<Qldata_pack>> packs;

  explicit LoadRun(int source_type = 2, int method = OTHERS) {
    merge.source_type = source_type;
    merge.input_transform_method = method;
  }
  // Appends a record with its own folder and trajectory, keeping index equal to the position and
  // data_num equal to the size. It only names the LAS file and does not create it. The returned
  // reference points into each_data, so the next add may invalidate it.
  EachData& add(const std::vector<TrajectoryRow>& rows = kTwoPoses) {
    const std::size_t i = merge.each_data.size();
    packs.push_back(trajectoryPack(rows));
    EachData d;
    d.pack = packs.back().get();
    d.index = static_cast<int>(i);
    const fs::path folder = dir.file("set" + std::to_string(i));
    fs::create_directories(folder);
    d.data_path = folder.wstring();
    d.cloud_path_name = dir.file("set" + std::to_string(i) + ".las").wstring();
    merge.each_data.push_back(d);
    merge.data_num = static_cast<int>(merge.each_data.size());
    return merge.each_data.back();
  }
  EachData& addLas(const std::vector<LasPoint>& points, double scale = 0.001) {
    EachData& d = add();
    writeLas(fs::path(d.cloud_path_name), points, scale);
    return d;
  }
  fs::path mapFile(std::size_t i) const { return dir.file("set" + std::to_string(i)) / "map.pcd"; }
  MergeCloud map(std::size_t i) {
    MergeCloud c;
    EXPECT_EQ(merge.load_cloud(mapFile(i).wstring(), c), 1) << i;
    return c;
  }
  // Runs the loading stage alone. The tests below expect 1 for success, 100 for cancel, and 0, -1,
  // -3 or -4 for the different failures.
  int load() { return Stages::get_each_data(merge); }
};

// Cancel at query k = 1 .. queries of a run built by make: 100 and "cancel".
template <class Run, class Make>
void expectCancelAtEachQuery(const Make& make, unsigned queries) {
  // Each k gets a fresh run, since a cancelled one may already have written files or filled
  // records. Run cannot be deduced from make, so callers name it; that lets BreakpointRun go
  // through the same loop.
  for (unsigned k = 1; k <= queries; ++k) {
    SCOPED_TRACE(k);
    Run run;
    make(run);
    vkhost_testkit::RecordingProgress cancel(k);
    run.merge.progress_callback = &cancel;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.load(), 100);
    EXPECT_GE(log.countLine("cancel"), 1);
  }
}

TEST(MergeLoad, LasShiftRuleDecidesOnTheFirstPoint) {
  const double big = 10000001 * 0.001;  // the reader's value of 10000.001
  struct Case {
    const char* name;
    LasPoint first;
    bool shifted;
  };
  // The limit is strict and one-sided: 10000 itself and -50000 give no shift, while a single
  // coordinate just above 10000 is enough, in z as well as in x.
  const std::vector<Case> cases = {
      {"x exactly 10000", {10000.0, 5.0, 5.0, 1.0}, false},
      {"x just above", {big, 5.0, 5.0, 1.0}, true},
      {"z just above", {5.0, 5.0, big, 1.0}, true},
      {"large negative", {-50000.0, -50000.0, 0.0, 1.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    // In the first case this point has x = 10001.5, above the limit, yet no shift is expected:
    // only the first point may decide.
    const LasPoint second{c.first.x + 1.5, c.first.y - 2.0, c.first.z + 0.25, 2.0};
    run.addLas({c.first, second});
    ASSERT_EQ(run.load(), 1);
    EXPECT_EQ(run.merge.each_data[0].global_shift_flag, c.shifted);
    EXPECT_EQ(run.merge.has_first_global_shift, c.shifted);
    // Once a shift is taken it is minus the whole first point, so the coordinates of 5.0 are moved
    // too and the first point lands on the origin.
    const Eigen::Vector3d shift = c.shifted ? Eigen::Vector3d(-c.first.x, -c.first.y, -c.first.z) : Eigen::Vector3d::Zero();
    EXPECT_EQ(run.merge.get_global_shift(), shift);
    const MergeCloud cloud = run.map(0);
    ASSERT_EQ(cloud.size(), 2u);
    // The sum is formed in double and narrowed afterwards. Narrowing first would lose detail, as
    // floats near 10000 are about 0.001 apart.
    EXPECT_EQ(cloud[1].x, static_cast<float>(second.x + shift.x()));
    EXPECT_EQ(cloud[1].z, static_cast<float>(second.z + shift.z()));
    EXPECT_TRUE(run.merge.each_data[0].cloud && run.merge.each_data[0].cloud->empty()) << "released";
  }
}

// numpy reads the merge cloud file on its own: coordinate + shift as float,
// GPS time as float, label = point number, tag 999.
TEST(MergeLoad, MapFileHoldsShiftedPointsTimesAndLabels) {
  LoadRun run;
  // Floats near 1.7e9 are 128 apart, so the first two GPS times both become 1700000000 in the
  // file, while 12.0 stays exact. The time check below therefore compares against the narrowed
  // value.
  const std::vector<LasPoint> points = {
      {50000.125, 400000.5, 20.0, 1700000000.25}, {50003.75, 399990.0, 21.5, 1700000001.5}, {49990.0, 400001.25, -3.0, 12.0}};
  run.addLas(points);
  ASSERT_EQ(run.load(), 1);
  ql_test::PythonOracle oracle;
  fs::copy_file(run.mapFile(0), oracle.path("map.pcd"));
  // The script finds the points from the file's own numbers: a tag and a length L, then after L
  // more bytes a block with the point count at offset 56 and the 32-byte records from offset 72.
  // repr prints enough digits for each value to read back unchanged, so the checks below can be
  // exact.
  ASSERT_EQ(oracle.run(R"PY(
import numpy as np
b = open('map.pcd', 'rb').read()
tag, L = np.frombuffer(b, '<u8', 2, 0)
o = 16 + int(L)
n, size = np.frombuffer(b, '<u8', 2, o + 56)
rec = np.dtype({'names': ['x', 'y', 'z', 't', 'label'], 'formats': ['<f4'] * 4 + ['<u4'],
                'offsets': [0, 4, 8, 12, 16], 'itemsize': 32})
pts = np.frombuffer(b, rec, int(n), o + 72)
with open('out.txt', 'w') as f:
    f.write(f"{tag} {n}\n")
    for p in pts:
        f.write(' '.join(repr(float(p[c])) for c in 'xyzt') + f" {int(p['label'])}\n")
)PY"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("out.txt"));
  std::uint64_t tag = 0, n = 0;
  in >> tag >> n;
  EXPECT_EQ(tag, 999u);
  ASSERT_EQ(n, points.size());
  // The first point is above the limit, so the run's shift is its negative and subtracting it
  // gives the expected coordinates: the second point has x = 50003.75 - 50000.125 = 3.625.
  const LasPoint& o = points[0];
  for (std::size_t j = 0; j < n; ++j) {
    double x, y, z, t;
    std::uint32_t label;
    in >> x >> y >> z >> t >> label;
    EXPECT_EQ(x, static_cast<float>(points[j].x - o.x)) << j;
    EXPECT_EQ(y, static_cast<float>(points[j].y - o.y)) << j;
    EXPECT_EQ(z, static_cast<float>(points[j].z - o.z)) << j;
    EXPECT_EQ(t, static_cast<float>(points[j].t)) << j;
    EXPECT_EQ(label, j);
  }
}

// A second shift up to 10000 m away joins the run; farther is refused with
// both vectors logged. A later run on the object keeps the run's shift.
TEST(MergeLoad, GlobalShiftsMustAgreeWithinTenKilometres) {
  LoadRun run;
  // A scale of 0.5 holds these coordinates exactly, so the distance between the two shifts is
  // exactly 10000 here and exactly 10000.5 in the second run, on either side of the limit.
  run.addLas({{20000.0, 0.0, 0.0, 1.0}}, 0.5);
  run.addLas({{30000.0, 0.0, 0.0, 1.0}}, 0.5);
  ASSERT_EQ(run.load(), 1);
  EXPECT_EQ(run.merge.get_global_shift(), Eigen::Vector3d(-20000.0, 0.0, 0.0));
  EXPECT_EQ(run.map(1)[0].x, 10000.0f) << "own coordinate plus the run's shift";

  LoadRun second;
  // Copying the object carries over the run's shift and its flag. The copied records are dropped
  // because they refer to the first run's packs and folders; add then starts again at index 0 and
  // resets data_num.
  second.merge = run.merge;
  second.merge.each_data.clear();
  second.addLas({{30000.5, 0.0, 0.0, 1.0}}, 0.5);
  ql_test::SpdlogCapture log;
  EXPECT_EQ(second.load(), -3);
  EXPECT_TRUE(second.merge.get_has_first_global_shift());
  // The refused shift must not replace the run's own. The logged difference is the run's shift
  // minus the new one: -20000 - (-30000.5) = 10000.5.
  EXPECT_EQ(second.merge.get_global_shift(), Eigen::Vector3d(-20000.0, 0.0, 0.0));
  EXPECT_EQ(log.countLine("global_shift_temp: -30000.5, -0, -0"), 1) << log.text();
  EXPECT_EQ(log.countLine("error! global_shift_diff: 10000.5, 0, 0"), 1) << log.text();
  EXPECT_FALSE(fs::exists(second.mapFile(0)));
}

TEST(MergeLoad, IndependentMapsRefuseMixedShiftFlags) {
  LoadRun run;
  // The first set lies above the limit and gets a shift, the second at x = 6 does not, so their
  // flags differ and the two clouds would end up in different frames.
  run.addLas({{600000.0, 0.0, 0.0, 1.0}});
  run.addLas({{6.0, 0.0, 0.0, 1.0}});
  ql_test::SpdlogCapture log;
  EXPECT_EQ(run.load(), -3);
  // Sets are loaded and written one after the other, so the first file exists by the time the
  // second set is refused. The flag check comes before the second set's own file is written.
  EXPECT_TRUE(fs::exists(run.mapFile(0)));
  EXPECT_FALSE(fs::exists(run.mapFile(1)));
  EXPECT_TRUE(contains(log.text(), "each_data[i].global_shift_flag != each_data.front().global_shift_flag"));
}

// A LAS without points decides nothing: the flag stays as it was and the
// flag check is skipped.
TEST(MergeLoad, EmptyLasLeavesTheShiftFlag) {
  LoadRun run;
  run.addLas({{600000.0, 0.0, 0.0, 1.0}});
  run.addLas({});
  // The flags differ here just as in the test above, which returns -3; this run succeeds only
  // because the check is skipped for an empty cloud. The set still gets a merge cloud file, with
  // no points in it.
  EXPECT_EQ(run.load(), 1);
  EXPECT_FALSE(run.merge.each_data[1].global_shift_flag);
  EXPECT_EQ(run.map(1).size(), 0u);
}

TEST(MergeLoad, LasFailuresEndTheStage) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    std::string line;
  };
  std::ostringstream las;
  {
    ScratchDir tmp("las_bytes");
    writeLas(tmp.file("a.las"), {{1.0, 2.0, 3.0, 4.0}, {1.0, 2.0, 3.0, 4.0}});
    las << test_support::readBytes(tmp.file("a.las").string());
  }
  // The bytes of a valid two-point file. Dropping the last 10 cuts into the second 28-byte record
  // and leaves the header and the first point whole. For that case just the common start of the
  // reader's error lines is expected, so the failing call is not fixed by the test.
  const std::string whole = las.str();
  const std::vector<Case> cases = {
      {"missing", "", "laszip reader. failed to open each_data[0].cloud_path_name"},
      {"not LAS", std::string(400, 'x'), "laszip reader. error1: laszip_open_reader_stream"},
      {"truncated", whole.substr(0, whole.size() - 10), "laszip reader. error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    EachData& d = run.add();
    // With no bytes the file is never created, since add only fills in its name. The temporary
    // stream closes at the end of the statement, so the content is on disk before load().
    if (!c.bytes.empty()) std::ofstream(fs::path(d.cloud_path_name), std::ios::binary) << c.bytes;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.load(), -1);
    EXPECT_TRUE(contains(log.text(), c.line)) << log.text();
    EXPECT_FALSE(fs::exists(run.mapFile(0)));
    EXPECT_FALSE(run.merge.each_data[0].cloud) << "the record keeps its previous cloud";
  }
}

TEST(MergeLoad, TrajectoryPosesFromTheTable) {
  const std::vector<TrajectoryRow> rows = {{0.0, 1.0, 2.0, 3.0, Eigen::Quaterniond(0.9, 0.1, -0.3, 0.2).normalized()},
                                           {0.25, -4.0, 5.0, 0.5, Eigen::Quaterniond(-0.2, 0.7, 0.1, -0.6).normalized()},
                                           {0.75, 7.0, 8.0, 9.0, Eigen::Quaterniond(1.0, 1.0, 0.0, 0.0)}};  // not unit
  LoadRun run;
  run.add(rows);
  // A point at x = 600000 forces a global shift, which the position check further down needs.
  writeLas(fs::path(run.merge.each_data[0].cloud_path_name), {{600000.0, 0.0, 0.0, 1.0}});
  ASSERT_EQ(run.load(), 1);
  const EachData& d = run.merge.each_data[0];
  EXPECT_EQ(d.lidar_base_time, 1700000000.0);
  EXPECT_EQ(d.poses_time, (std::vector<double>{0.0, 0.25, 0.75}));
  ASSERT_EQ(d.lidar_poses.size(), 3u);

  ql_test::PythonOracle oracle;
  // Written as x, y, z, w, the order scipy's from_quat expects, and with 17 digits so that the
  // doubles survive the text file.
  std::ofstream(oracle.path("q.txt")) << std::setprecision(17) << rows[0].q.x() << ' ' << rows[0].q.y() << ' '
                                      << rows[0].q.z() << ' ' << rows[0].q.w() << ' ' << rows[1].q.x() << ' '
                                      << rows[1].q.y() << ' ' << rows[1].q.z() << ' ' << rows[1].q.w() << '\n';
  ASSERT_EQ(oracle.run(R"PY(
import numpy as np
from scipy.spatial.transform import Rotation
q = np.loadtxt('q.txt').reshape(2, 4)
np.savetxt('r.txt', Rotation.from_quat(q).as_matrix().reshape(2, 9), fmt='%.17g')
)PY"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("r.txt"));
  // Only the two unit quaternions are compared with scipy. It normalises its input, so for the
  // third row it would return a 90 degree turn about x instead of the matrix the loader builds.
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double v;
        in >> v;
        EXPECT_NEAR(d.lidar_poses[k](r, c), v, 1e-12) << k << " " << r << c;
      }

  // A non-unit quaternion enters by the formula as stored: w = x = 1 gives
  // 1 - 2x^2 = -1 on the diagonal, no rotation.
  Eigen::Matrix3d stored;
  // With w = x = 1 and y = z = 0 the off-diagonal terms are 2(yz - wx) = -2 and 2(yz + wx) = 2,
  // and both lower diagonal terms are -1.
  stored << 1, 0, 0, 0, -1, -2, 0, 2, -1;
  EXPECT_EQ(Eigen::Matrix3d(d.lidar_poses[2].topLeftCorner<3, 3>()), stored);

  // Positions move by the run's shift only for shifted data sets.
  const Eigen::Vector3d shift = run.merge.get_global_shift();
  // The shift is (-600000, 0, 0), so this pose moves from x = -4 to x = -600004, into the same
  // frame as the shifted cloud.
  EXPECT_EQ(Eigen::Vector3d(d.lidar_poses[1].block<3, 1>(0, 3)), Eigen::Vector3d(-4.0, 5.0, 0.5) + shift);
  EXPECT_EQ(d.lidar_poses[1].row(3), Eigen::RowVector4d(0, 0, 0, 1));

  LoadRun unshifted;
  unshifted.add(rows);
  writeLas(fs::path(unshifted.merge.each_data[0].cloud_path_name), {{6.0, 0.0, 0.0, 1.0}});
  ASSERT_EQ(unshifted.load(), 1);
  EXPECT_EQ(Eigen::Vector3d(unshifted.merge.each_data[0].lidar_poses[1].block<3, 1>(0, 3)),
            Eigen::Vector3d(-4.0, 5.0, 0.5));
}

TEST(MergeLoad, TrajectoryFailures) {
  struct Case {
    const char* name;
    bool with_pack;
    std::vector<TrajectoryRow> rows;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no rows", true, {}, "lidar_poses.empty()"},
      {"no trajectory", false, {}, "load trajectory_info_base_pack failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    EachData& d = run.add(c.rows);
    // Swaps in a pack that has a status but no trajectory. The record holds a raw pointer, so the
    // released pack is handed straight to packs, which owns it from then on.
    if (!c.with_pack) d.pack = statusPack("work_mode: hand").release(), run.packs.emplace_back(d.pack);
    writeLas(fs::path(d.cloud_path_name), {{1.0, 2.0, 3.0, 4.0}});
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.load(), -1);
    EXPECT_EQ(log.countLine(c.line), 1) << log.text();
    // The cloud is read before the trajectory, so a trajectory failure leaves it loaded, whereas
    // the LAS failures above leave the record without one.
    ASSERT_TRUE(run.merge.each_data[0].cloud);
    EXPECT_EQ(run.merge.each_data[0].cloud->size(), 1u) << "the full cloud stays in the record";
    EXPECT_TRUE(run.merge.each_data[0].lidar_poses.empty());
  }
}

// The same points as a shifted, scaled host cloud with a shifted "GpsTime"
// field: the memory run writes the path run's merge cloud file.
TEST(MergeLoad, HostCloudMatchesTheLasRun) {
  const std::vector<LasPoint> points = {
      {50000.125, 400000.5, 20.0, 1700000000.25}, {50003.75, 399990.0, 21.5, 1700000001.5}, {49990.0, 400001.25, -3.0, 1700000002.0}};
  LoadRun las;
  las.addLas(points);
  ASSERT_EQ(las.load(), 1);
  const MergeCloud expected = las.map(0);

  // The host stores (coordinate + shift) * scale, so the second point's x of 50003.75 is held as
  // 3.625 * 2 = 7.25, and its time as 1.5 after t0. The loader has to undo both to match the LAS
  // run.
  const double scale = 2.0, t0 = 1700000000.0;
  // Minus the first point, which is the shift the LAS run derives for itself, so both runs work in
  // one frame and their files can be compared.
  const Eigen::Vector3d s(-points[0].x, -points[0].y, -points[0].z);
  vkPointCloud host, plain;
  host.setGlobalShift(s.x(), s.y(), s.z());
  host.setGlobalScale(scale);
  const int field = host.addScalarField("GpsTime");
  host.getScalarField(field)->setGlobalShift(t0);
  for (const LasPoint& p : points) {
    host.addPoint(CCVector3(static_cast<float>((p.x + s.x()) * scale), static_cast<float>((p.y + s.y()) * scale),
                            static_cast<float>((p.z + s.z()) * scale)));
    host.getScalarField(field)->addElement(static_cast<float>(p.t - t0));
    plain.addPoint(CCVector3(1.0f, 2.0f, 3.0f));
  }
  LoadRun memory(1);
  memory.add().host_object = &host;
  ASSERT_EQ(memory.load(), 1);
  EXPECT_EQ(memory.merge.get_global_shift(), s);
  const MergeCloud got = memory.map(0);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t j = 0; j < got.size(); ++j) {
    EXPECT_NEAR(got[j].x, expected[j].x, 1e-3) << j;
    EXPECT_NEAR(got[j].y, expected[j].y, 1e-3) << j;
    EXPECT_NEAR(got[j].z, expected[j].z, 1e-3) << j;
    // Times match exactly because the stored offsets 0.25, 1.5 and 2 are exact floats, and both
    // runs narrow the restored time in the same way. Coordinates get a tolerance since they pass
    // through the scaled float form.
    EXPECT_EQ(got[j].data[3], expected[j].data[3]) << j;
    EXPECT_EQ(got[j].label, expected[j].label);
  }

  LoadRun plain_run(1);
  plain_run.add().host_object = &plain;
  ASSERT_EQ(plain_run.load(), 1);
  const MergeCloud unshifted = plain_run.map(0);
  ASSERT_EQ(unshifted.size(), 3u);
  for (const auto& p : unshifted.points) {
    // Without the field no time is stored, and data[3] keeps the 1 that PCL's point constructors
    // put there.
    EXPECT_EQ(p.data[3], 1.0f) << "no GpsTime field";
    EXPECT_EQ(p.x, 1.0f) << "copied, not shifted";
  }
  EXPECT_FALSE(plain_run.merge.each_data[0].global_shift_flag);
}

TEST(MergeLoad, HostObjectFailures) {
  vkPointCloud short_field;  // a GpsTime field shorter than the cloud
  short_field.addPoint(CCVector3(1.0f, 2.0f, 3.0f));
  short_field.addPoint(CCVector3(1.0f, 2.0f, 3.0f));
  // Two points but one value, so reading the second point's time throws. The stage has to turn
  // that into result 0 and a log line instead of letting the exception out; the other cases give
  // -1.
  short_field.getScalarField(short_field.addScalarField("GpsTime"))->resizeSafe(1);
  vkHObject not_a_cloud;
  struct Case {
    const char* name;
    vkHObject* object;
    int result;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"not a cloud", &not_a_cloud, -1, "each_data[1].host_object is not a point cloud"},
      {"null", nullptr, -1, "each_data[1].host_object is not a point cloud"},
      {"field read throws", &short_field, 0, "each_data[1]: reading the cloud failed"},
  };
  vkPointCloud good;
  good.addPoint(CCVector3(1.0f, 2.0f, 3.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run(1);
    // The good cloud goes first, so the failing object is each_data[1], as the expected lines say,
    // and the first set's file shows what a later failure leaves behind.
    run.add().host_object = &good;
    run.add().host_object = c.object;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.load(), c.result);
    EXPECT_TRUE(contains(log.text(), c.line)) << log.text();
    EXPECT_TRUE(fs::exists(run.mapFile(0))) << "sets loaded before keep their files";
  }
}

// Cancel at every query of the stage (start, per data set, per point):
// 100, "cancel", and the percentages up to there follow the formulas.
TEST(MergeLoad, CancelAtEveryQuery) {
  const auto make = [](LoadRun& run) {
    run.addLas({{1.0, 2.0, 3.0, 4.0}, {2.0, 2.0, 3.0, 4.0}});
    run.addLas({{1.0, 2.0, 3.0, 4.0}});
    run.addLas({{1.0, 2.0, 3.0, 4.0}});
  };
  LoadRun full;
  make(full);
  vkhost_testkit::RecordingProgress counting;
  full.merge.progress_callback = &counting;
  ASSERT_EQ(full.load(), 1);
  // Eleven reports: 2 at the start, 2 to 10 in three steps for each of the three sets, and 12 at
  // the end.
  EXPECT_EQ(counting.percents(), (std::vector<float>{2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
  const unsigned queries = counting.queries();
  // One query at the start, three for each of three sets, one for each of the four points (2 + 1 +
  // 1) and one at the end make 15. Fewer would mean that some step can no longer be cancelled.
  EXPECT_GE(queries, 1u + 3 * 3 + 4 + 1);
  expectCancelAtEachQuery<LoadRun>(make, queries);
}

// Breakpoint runs prepare every data set: the container's status and motor
// samples, then both poses and both clouds.
struct BreakpointRun : LoadRun {
  BreakpointRun() : LoadRun(2, BREAKPOINT) {}
  // Extends the pack made by add with a status and, where asked for, motor samples. Without motors
  // there is no motor sub-pack at all, unless the status text contains empty_marks, a key this
  // helper looks for to add a sub-pack with no rows. The two situations fail with different log
  // lines.
  EachData& addSet(const std::string& status, const std::vector<TrajectoryRow>& rows, const std::vector<LasPoint>& points,
                   const std::vector<std::pair<double, double>>& motors) {
    EachData& d = add(rows);
    Slam_status_yaml_qldata_pack s;
    s.node = YAML::Load(status);
    packs.back()->readd_sub_data_by_copy(&s);
    if (!motors.empty() || status.find("empty_marks") != std::string::npos) {
      Loop_markinfo_qldata_pack marks;
      for (const auto& m : motors) marks.dq_loop_markinfo_data.push_back({m.first, m.second});
      packs.back()->readd_sub_data_by_copy(&marks);
    }
    // A power-of-two scale keeps coordinates such as 0.3125 = 320/1024 exact, so they read back
    // without rounding.
    writeLas(fs::path(d.cloud_path_name), points, 1.0 / 1024);
    return d;
  }
};

TEST(MergeLoad, BreakpointPreparationReadsModeAndMotors) {
  const std::vector<TrajectoryRow> rows = {{0.0, 0, 0, 0, Eigen::Quaterniond::Identity()},
                                           {1.0, 1, 0, 0, Eigen::Quaterniond::Identity()},
                                           {2.0, 2, 0, 0, Eigen::Quaterniond::Identity()}};
  // Motor times are absolute, while trajectory times are relative to the base of 1700000000, so
  // the three samples fall on the three poses.
  const std::vector<std::pair<double, double>> motors = {{1700000000.0, 30.0}, {1700000001.0, 30.0}, {1700000002.0, 30.0}};
  struct Case {
    const char* name;
    std::string status;
    std::vector<std::pair<double, double>> motors;
    int result;
    std::string line;
    double angle;
  };
  // Version 1, also assumed when motor_version is missing, keeps the angle of 30; versions 2 and 3
  // turn it round to 360 - 30 = 330. A missing product_type counts as m2, but an unknown one is
  // refused.
  const std::vector<Case> cases = {
      {"m2 version 1", "product_type: m2\nwork_mode: onboard", motors, 1, "motor_version = 1", 30.0},
      {"missing type is m2, version 2", "work_mode: onboard\nmotor_version: 2", motors, 1, "motor_version = 2", 330.0},
      {"version 3", "product_type: m2\nmotor_version: 3", motors, 1, "each_data[0].breakpoint.working_mode = NULL",
       330.0},
      {"unknown type", "product_type: x9", motors, -1, "get mode failed", 0.0},
      {"no motor rows", "product_type: m2\nempty_marks: 1", {}, -1, "each_data[0].breakpoint.motors.empty()", 0.0},
      {"no motor sub-pack", "product_type: m2", {}, -1, "load loop_markinfo_base_pack failed", 0.0},
      {"a single motor sample", "product_type: m2", {motors[2]}, -4, "each_data[0].breakpoint.obtain_ref_breakpoint_pose() false", 0.0},
      {"k7 needs no motors", "product_type: k7\nwork_mode: hand", {}, 1, "each_data[0].breakpoint.mode = MODE_TYPES::K7", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BreakpointRun run;
    run.addSet(c.status, rows, {{1.0, 2.0, 3.0, 4.0}}, c.motors);
    ql_test::SpdlogCapture log;
    EXPECT_EQ(run.load(), c.result);
    EXPECT_EQ(log.countLine(c.line), 1) << log.text();
    const BreakpointData& b = run.merge.each_data[0].breakpoint;
    if (c.result == 1) {
      EXPECT_TRUE(fs::exists(run.mapFile(0)));
      // The k7 case succeeds with no motor samples, so there is no first element to look at.
      if (!c.motors.empty()) {
        ASSERT_EQ(b.motors.size(), c.motors.size());
        EXPECT_EQ(b.motors[0].angle, c.angle);
        EXPECT_EQ(b.motors[0].timestamp, 1700000000.0);
      }
      EXPECT_EQ(b.ref_breakpoint_pose_index, 2) << "the match at the end";
      EXPECT_EQ(b.cur_breakpoint_pose_index, 0) << "the match at the start";
    } else {
      // Preparation comes before the merge cloud file is written, so a failure in it leaves no
      // file.
      EXPECT_FALSE(fs::exists(run.mapFile(0)));
    }
  }
}

// The reference cloud holds the points within 0.05 s (bounds excluded) of a
// pose within 5 m of the last pose, once per such pose; the current cloud
// the points before the match time + 0.5 s.
TEST(MergeLoad, BreakpointCloudsCutByTime) {
  const auto q = Eigen::Quaterniond::Identity();
  const std::vector<TrajectoryRow> rows = {{0.25 + 0.05, 0, 0, 0, q}, {0.32, 0, 0, 0, q}, {0.5 - 0.05, 0, 0, 0, q}, {1.0 + 0.05, 0, 0, 0, q}, {1.5, 10.0, 0, 0, q}, {1.625, 0, 0, 0, q}};
  // These sums must hit the window bounds exactly in double arithmetic; a rounding error would put
  // the points at 0.25, 0.5 and 1.0 inside or outside by chance, and the test would no longer show
  // that bounds are excluded.
  ASSERT_EQ(rows[0].t - 0.05, 0.25);
  ASSERT_EQ(rows[2].t + 0.05, 0.5);
  ASSERT_EQ(rows[3].t - 0.05, 1.0);
  const std::vector<double> times = {0.25, 0.3125, 0.5, 1.0, 1.0625, 1.5, 1.625};
  std::vector<LasPoint> points;
  for (double t : times) points.push_back({t, 0.0, 0.0, t});  // x tells the point
  BreakpointRun run;
  EachData& d = run.addSet("product_type: k7\nwork_mode: backpack", rows, points, {});
  // Set before loading, as the stage reads it: the current cloud then takes the points before 1.0
  // + 0.5 = 1.5, which leaves out the one at exactly 1.5.
  d.breakpoint.match_succeed_time = 1.0;
  ASSERT_EQ(run.load(), 1);
  const BreakpointData& b = run.merge.each_data[0].breakpoint;
  EXPECT_EQ(b.working_mode, "backpack");
  ASSERT_TRUE(b.ref_breakpoint_cloud && b.cur_breakpoint_cloud);
  std::vector<float> ref, cur;
  for (const auto& p : b.ref_breakpoint_cloud->points) ref.push_back(p.data[3]);
  for (const auto& p : b.cur_breakpoint_cloud->points) cur.push_back(p.data[3]);
  // The poses at 0.30 and 0.32 both cover 0.3125, hence the repeat. The points at 0.25, 0.5 and
  // 1.0 sit on a bound and drop out. The pose at 1.5 is 10 m from the last one, so its point is
  // missing, and the last pose covers 1.625.
  EXPECT_EQ(ref, (std::vector<float>{0.3125f, 0.3125f, 1.0625f, 1.625f}));
  EXPECT_EQ(cur, (std::vector<float>{0.25f, 0.3125f, 0.5f, 1.0f, 1.0625f}));
  EXPECT_EQ(b.ref_breakpoint_pose, Eigen::Matrix4d::Identity()) << "last pose, no mounting turn";
  EXPECT_EQ(b.cur_breakpoint_pose_index, 0);
  EXPECT_TRUE(run.merge.each_data[0].cloud->empty()) << "the full cloud is released, the cut clouds stay";
}

// Cancel at every query of a breakpoint run (per point also while the
// clouds are cut).
TEST(MergeLoad, BreakpointCancelAtEveryQuery) {
  const auto make = [](BreakpointRun& run) {
    run.addSet("product_type: k7", kTwoPoses, {{1.0, 2.0, 3.0, 0.0}, {2.0, 2.0, 3.0, 0.5}}, {});
  };
  BreakpointRun full;
  make(full);
  vkhost_testkit::RecordingProgress counting;
  full.merge.progress_callback = &counting;
  ASSERT_EQ(full.load(), 1);
  const unsigned queries = counting.queries();
  // Three passes over the two points, one to read them and one to cut each cloud, give 6 queries,
  // and the single ones add 5, so 11. The two poses are about 5.2 m apart, beyond the 5 m limit,
  // so only the last one cuts the reference cloud.
  EXPECT_EQ(queries, 1u + 1 + 2 + 1 + 2 + 2 + 1 + 1);
  expectCancelAtEachQuery<BreakpointRun>(make, queries);
}

// A memory run cancelled at any query of the loading stage gives 100, leaves
// the caller's vectors as they were and still scrambles its log.
TEST(MergeLoad, CancelledMemoryRunKeepsTheCallersVectors) {
  vkPointCloud a, b;
  for (int j = 0; j < 3; ++j) {
    a.addPoint(CCVector3(static_cast<float>(j), 1.0f, 2.0f));
    b.addPoint(CCVector3(1.0f, static_cast<float>(j), 2.0f));
  }
  // For each of the two sets one query per point (3) and three more, plus one at the start and one
  // at the end: 14. It must follow the number of points added above, or some queries go untested.
  const unsigned loader_queries = 1 + 2 * (1 + 3 + 1 + 1) + 1;
  for (unsigned k = 1; k <= loader_queries; ++k) {
    SCOPED_TRACE(k);
    ScratchDir dir("cancel_run");
    std::vector<std::unique_ptr<Qldata_pack>> owned;
    std::vector<Qldata_pack*> packs;
    std::vector<vkHObject*> objects = {&a, &b};
    std::vector<std::wstring> data_paths;
    // Neither sorted nor equal to the positions, so renumbering or reordering the caller's vector
    // in place would show.
    std::vector<int> indices = {7, 3};
    for (int i = 0; i < 2; ++i) {
      owned.push_back(statusPack("work_mode: hand"));
      Trajectory_info_qldata_pack trajectory;
      trajectory.dq_trajectory_info_data.resize(2);
      owned.back()->readd_sub_data_by_copy(&trajectory);
      packs.push_back(owned.back().get());
      fs::create_directories(dir.file("set" + std::to_string(i)));
      data_paths.push_back(dir.file("set" + std::to_string(i)).wstring());
    }
    const auto packs_before = packs;
    const auto objects_before = objects;
    const auto paths_before = data_paths;
    const auto indices_before = indices;
    const fs::path log = dir.file("merge.log");
    vkhost_testkit::RecordingProgress cancel(k);
    mapmerge_opt merge;
    EXPECT_EQ(merge.start_mapmerge_opt_1(0, &cancel, packs, objects, data_paths, indices, log.wstring()), 100);
    EXPECT_EQ(packs, packs_before);
    EXPECT_EQ(objects, objects_before);
    EXPECT_EQ(data_paths, paths_before);
    EXPECT_EQ(indices, indices_before);
    // The plain text must be absent from the raw file and present after unscrambling; together the
    // two checks show that the log was written and that a cancelled run still scrambled it.
    EXPECT_FALSE(contains(test_support::readBytes(log.string()), "process_get_each_data start")) << "scrambled";
    const std::string text = unscrambledLog(log);
    EXPECT_TRUE(contains(text, "process_get_each_data start"));
    EXPECT_TRUE(contains(text, "] cancel\n")) << text;
  }
}

}  // namespace
