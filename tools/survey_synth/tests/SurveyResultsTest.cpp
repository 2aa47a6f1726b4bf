// Synthetic SLAM results for map-merge tests: the data sets read back through
// the container library and independent readers (numpy for the LAS layout,
// python3-yaml for the status document), their points lie on the scene,
// their trajectories agree with the truth (or drift as asked), chains link
// up, and a seed always gives the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "common/Utf8Path.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "ql_test/PythonOracle.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Truth.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;

// A results folder generated once and shared by the tests of the suite.
struct Generated {
  // Holds the options as the generator received them, with output_dir filled in, so tests take
  // preset, seed and noise from here.
  ResultsOptions options;
  ResultsSummary summary;
  fs::path dir;
};

// The process id keeps test processes running at once out of each other's folders. The name ends
// in accented letters given as UTF-8 bytes, so every path below it is non-ASCII and must go
// through u8path and u8string. The letter t also ends the hex escape before it; a letter from a to
// f there would be read as part of the escape.
fs::path scratch(const std::string& name) {
  return fs::temp_directory_path() / fs::u8path("survey_results_" + name + "_" + std::to_string(::getpid()) + "_\xc3\xa9t\xc3\xa9");
}

// Takes the options by value because it sets output_dir itself; whatever the caller put there is
// replaced. The check is EXPECT, as ASSERT cannot be used in a function that returns a value, so
// callers still get a Generated after a failure and check the number of sets themselves.
Generated generate(const std::string& name, ResultsOptions o) {
  Generated g;
  g.dir = scratch(name);
  // Clears leftovers under the same name, so a test that counts or compares files sees this run's
  // output alone.
  fs::remove_all(g.dir);
  o.output_dir = g.dir.u8string();
  g.options = o;
  std::string error;
  EXPECT_TRUE(generateResults(o, &g.summary, &error)) << error;
  return g;
}

// Chain of three M2 data sets in their own frames; two overlapping K7 data
// sets in geo coordinates with RTK rows.
ResultsOptions chainOptions() {
  ResultsOptions o;
  o.seed = 3;
  // Each span starts exactly where the one before ends (5.0 and 9.0), which is what makes the sets
  // a chain. The chain test depends on these equal boundaries.
  o.spans = {{0.0, 5.0}, {5.0, 9.0}, {9.0, 12.0}};
  o.points_per_frame = 200;
  return o;
}

ResultsOptions geoOptions() {
  ResultsOptions o;
  o.device = DeviceModel::K7;
  o.frame = ResultsFrame::Geo;
  o.rtk = true;
  o.seed = 4;
  // The second span starts at 3.0, before the first ends at 6.0, so the sets overlap and are
  // expected to be two independent maps.
  o.spans = {{0.0, 6.0}, {3.0, 8.0}};
  o.points_per_frame = 200;
  return o;
}

class SurveyResults : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The tests share these two folders, so a test
  // must not change the generated maps, containers or text files.
  static void SetUpTestSuite() {
    chain_ = std::make_unique<Generated>(generate("chain", chainOptions()));
    geo_ = std::make_unique<Generated>(generate("geo", geoOptions()));
  }
  static void TearDownTestSuite() {
    for (auto* g : {chain_.get(), geo_.get()}) {
      // With an error code, a folder that cannot be removed does not throw out of the teardown.
      // The null check covers a set-up that stopped before both were made.
      std::error_code ec;
      if (g) fs::remove_all(g->dir, ec);
    }
    chain_.reset();
    geo_.reset();
  }
  // The pointers stay owned by the suite and hold until TearDownTestSuite resets them.
  static std::vector<const Generated*> both() { return {chain_.get(), geo_.get()}; }

  static std::unique_ptr<Generated> chain_;
  static std::unique_ptr<Generated> geo_;
};
std::unique_ptr<Generated> SurveyResults::chain_;
std::unique_ptr<Generated> SurveyResults::geo_;

// A container reloaded through the library; the decoded part files stay in
// `work` (the status document is read from there by the YAML oracle).
struct Reloaded {
  // Uses only folder and qldata_path of the result, so a hand-filled DataSetResult is enough. Each
  // construction wipes and refills the same reload folder, so two Reloaded objects of one data set
  // share their part files.
  explicit Reloaded(const DataSetResult& d) : work(fs::u8path(d.folder) / "reload") {
    fs::remove_all(work);
    fs::create_directories(work);
    pack.reload_data_from_qldata_file(ql::common::pathToWide(fs::u8path(d.qldata_path)), ql::common::pathToWide(work));
  }
  template <typename T>
  const T* get(QLDATA_SUB_FILE_TYPE type) const {
    // A null result means the container has no sub-pack of that type or it is not a T. Tests use
    // this to check that a table was left out, and must test the pointer before reading through it
    // where the table is optional.
    return dynamic_cast<const T*>(pack.get_sub_data_ptr_by_type(type));
  }
  fs::path work;
  Qldata_pack pack;
};

// A read failure is recorded as a test failure and gives an empty list, so the caller carries on
// and its count checks fail too.
std::vector<Pose> containerPoses(const DataSetResult& d) {
  std::string error;
  auto poses = readContainerTrajectory(fs::u8path(d.qldata_path), &error);
  EXPECT_TRUE(poses) << error;
  return poses ? *poses : std::vector<Pose>{};
}

// Applies T to whole poses: positions as points, orientations multiplied on the left by T's
// rotation. Times stay as they are, so the result can still be matched to the truth by time.
std::vector<Pose> mapped(std::vector<Pose> poses, const Eigen::Isometry3d& T) {
  for (Pose& p : poses) {
    p.position = T * p.position;
    p.orientation = Eigen::Quaterniond(T.linear()) * p.orientation;
  }
  return poses;
}

std::vector<Pose> truthOf(const DataSetResult& d) {
  std::string error;
  auto poses = readTrajectoryText(fs::u8path(d.truth_path), &error);
  EXPECT_TRUE(poses) << error;
  return poses ? *poses : std::vector<Pose>{};
}

// Falls back to identity after recording the failure, so later checks in the calling test still
// run.
Eigen::Isometry3d transformOf(const std::string& path) {
  std::string error;
  const auto t = readTransformText(fs::u8path(path), &error);
  EXPECT_TRUE(t) << error;
  return t ? *t : Eigen::Isometry3d::Identity();
}

TEST_F(SurveyResults, ContainersReloadWithEverySubPack) {
  for (const Generated* g : both()) {
    const bool m2 = g->options.device == DeviceModel::M2;
    ASSERT_EQ(g->summary.sets.size(), g->options.spans.size());
    for (const DataSetResult& d : g->summary.sets) {
      SCOPED_TRACE(d.qldata_path);
      const Reloaded r(d);
      const auto* bt = r.get<Basetime_qldata_pack>(QLDATA_BASETIME);
      const auto* ti = r.get<Trajectory_info_qldata_pack>(QLDATA_TRAJECTORY_INFO);
      const auto* tl = r.get<Trajectory_las_qldata_pack>(QLDATA_TRAJECTORY_LAS);
      const auto* st = r.get<Slam_status_yaml_qldata_pack>(QLDATA_SLAM_STATUS_YAML);
      const auto* mk = r.get<Mark_point_qldata_pack>(QLDATA_MARK_POINT);
      const auto* am = r.get<Alg_out_mark_points_qldata_pack>(QLDATA_ALG_OUT_MARK_POINTS);
      const auto* lm = r.get<Loop_markinfo_qldata_pack>(QLDATA_LOOP_MARKINFO);
      const auto* rtk = r.get<Rtk_qldata_pack>(QLDATA_RTK);
      // The motor and RTK tables are left out here because their presence depends on the device
      // and the options; they are checked further down.
      ASSERT_TRUE(bt && ti && tl && st && mk && am);
      EXPECT_EQ(bt->base_time, d.base_time);
      EXPECT_EQ(ti->base_time, d.base_time);
      EXPECT_EQ(bt->dq_basetime_data.size(), d.frames);
      EXPECT_EQ(ti->dq_trajectory_info_data.size(), d.frames);
      EXPECT_EQ(tl->dq_point_cell.size(), d.frames);
      // The trajectory point table holds the same positions as the
      // trajectory table (its own offsets added back).
      const auto& c = ti->dq_trajectory_info_data.back();
      const auto& p = tl->dq_point_cell.back();
      // Positions agree only to 0.2 mm because they are stored differently in the two tables,
      // while the times below must be exactly equal.
      EXPECT_NEAR(tl->offset_x + p.x, c.x, 2e-4);
      EXPECT_NEAR(tl->offset_y + p.y, c.y, 2e-4);
      EXPECT_EQ(p.gps_time, c.timestamp);
      EXPECT_EQ(st->node["product_type"].as<std::string>(), m2 ? "m2" : "k7");
      EXPECT_EQ(mk->dq_mark_point_data.size(), 3u);
      EXPECT_EQ(am->dq_control_point_data.size(), mk->dq_mark_point_data.size());
      // Marks carry absolute times inside the data set's span.
      for (const auto& m : mk->dq_mark_point_data) {
        // Trajectory timestamps count from base_time, so it is taken off the mark's absolute time
        // before comparing. The bounds are strict: a mark on the first or last frame fails.
        EXPECT_GT(m.timestamp - d.base_time, ti->dq_trajectory_info_data.front().timestamp);
        EXPECT_LT(m.timestamp - d.base_time, ti->dq_trajectory_info_data.back().timestamp);
      }
      if (m2) {
        ASSERT_TRUE(lm);
        // Has to stop the test on a mismatch, since the loop below indexes both tables up to
        // d.frames.
        ASSERT_EQ(lm->dq_loop_markinfo_data.size(), d.frames);
        // One motor sample at every frame time, on the absolute clock.
        for (std::size_t k = 0; k < d.frames; ++k)
          EXPECT_NEAR(lm->dq_loop_markinfo_data[k].timestamp - d.base_time, ti->dq_trajectory_info_data[k].timestamp, 1e-6);
      } else {
        EXPECT_FALSE(lm);
      }
      // Works both ways: rows must be there when asked for and the table must be missing when not.
      EXPECT_EQ(rtk != nullptr, g->options.rtk);
      if (rtk) {
        ASSERT_FALSE(rtk->dq_rtk_data.empty());
        for (const auto& f : rtk->dq_rtk_data) EXPECT_EQ(f.status, 4);
        // A value this large cannot come from a local frame with coordinates near zero, so the
        // rows must be in geo coordinates.
        EXPECT_GT(rtk->dq_rtk_data.front().y, 3.9e6);
      }
    }
  }
}

// Works in three steps: write the frame times and a line of sets.txt for each data set, let one
// Python run read the LAS and YAML files without the project's code, then compare its .out and
// .xyzt files here. A data set's index in `sets` is also its file name on the Python side.
TEST_F(SurveyResults, IndependentReadersSeeMapsOnTheSceneAndTheStatus) {
  ql_test::PythonOracle py;
  std::ofstream list(py.path("sets.txt"));
  // The pointers lead into the summaries held by the suite, which do not change while the test
  // runs.
  std::vector<std::pair<const Generated*, const DataSetResult*>> sets;
  for (const Generated* g : both())
    for (const DataSetResult& d : g->summary.sets) {
      const Reloaded r(d);
      const std::string id = std::to_string(sets.size());
      // The frame times of the container for the oracle (exact decimal form).
      std::ofstream times(py.path(id + ".times"));
      // Seventeen significant digits bring a double back unchanged. The script looks the point
      // times up by exact equality, so the default six digits would make good points count as
      // off_frame.
      times.precision(17);
      for (const auto& c : r.get<Trajectory_info_qldata_pack>(QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data)
        times << c.timestamp << "\n";
      // The status path is used after `r` has gone out of scope, which works because Reloaded
      // leaves its work folder on disk. Tabs separate the fields, so paths may contain spaces.
      list << id << "\t" << d.las_path << "\t" << (r.work / "decode_temp" / "slam_status.yaml").u8string() << "\n";
      sets.emplace_back(g, &d);
    }
  // Must come before the Python run, or the last lines could still be in the stream's buffer. The
  // .times files are closed at the end of each loop pass.
  list.close();
  // Any failed assert ends the script with a non-zero status, and its log is then printed. A
  // record of 34 bytes is the sum of the dtype's fields (12+2+1+1+1+1+2+8+6), and the file must
  // end right after the last one. An empty ref_id is written as "-" because the C++ side reads
  // pairs split at white space, where a missing value would shift all later pairs. The match time
  // is written with %r, so it reads back exactly.
  ASSERT_EQ(py.run(R"PY(
import numpy as np, yaml, struct
for line in open('sets.txt', encoding='utf-8'):
    i, las, status = line.rstrip('\n').split('\t')
    b = open(las, 'rb').read()
    assert b[:4] == b'LASF' and b[24] == 1 and b[25] == 2, 'not LAS 1.2'
    off, = struct.unpack_from('<I', b, 96)
    fmt = b[104]
    rec, = struct.unpack_from('<H', b, 105)
    n, = struct.unpack_from('<I', b, 107)
    scale = struct.unpack_from('<3d', b, 131)
    offset = struct.unpack_from('<3d', b, 155)
    assert fmt == 3 and rec == 34, (fmt, rec)
    dt = np.dtype([('X', '<i4'), ('Y', '<i4'), ('Z', '<i4'), ('i', '<u2'), ('f', 'u1'), ('c', 'u1'),
                   ('a', 'i1'), ('u', 'u1'), ('s', '<u2'), ('t', '<f8'), ('rgb', '<u2', 3)])
    pts = np.frombuffer(b, dtype=dt, count=n, offset=off)
    assert len(b) == off + n * rec, 'trailing or missing bytes'
    xyz = np.stack([pts['X'] * scale[0] + offset[0], pts['Y'] * scale[1] + offset[1],
                    pts['Z'] * scale[2] + offset[2]], axis=1)
    sat = np.count_nonzero(np.abs(np.stack([pts['X'], pts['Y'], pts['Z']])) >= 2**31 - 1)
    times = np.loadtxt(i + '.times')
    off_frame = np.count_nonzero(~np.isin(pts['t'], times))
    np.column_stack([xyz, pts['t']]).astype('<f8').tofile(i + '.xyzt')
    doc = yaml.safe_load(open(status, encoding='utf-8'))
    bp = doc['breakpoint']
    with open(i + '.out', 'w') as out:
        out.write('points %d\nsaturated %d\noff_frame %d\n' % (n, sat, off_frame))
        out.write('work_mode %s\nproduct_type %s\nmotor_version %s\n' % (doc['work_mode'], doc['product_type'], doc['motor_version']))
        out.write('cur_id %s\nref_id %s\nmatch_succeed_time %r\n' % (bp['cur_id'], bp['ref_id'] or '-', float(bp['match_succeed_time'])))
)PY"),
            0)
      << py.log();

  std::map<std::string, Scene> scenes;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const Generated& g = *sets[i].first;
    const DataSetResult& d = *sets[i].second;
    SCOPED_TRACE(d.las_path);
    std::map<std::string, std::string> out;
    std::ifstream in(py.path(std::to_string(i) + ".out"));
    std::string key, value;
    while (in >> key >> value) out[key] = value;
    EXPECT_EQ(out["points"], std::to_string(d.points));
    EXPECT_EQ(out["saturated"], "0");
    EXPECT_EQ(out["off_frame"], "0") << "every point's time is a frame time";
    EXPECT_EQ(out["work_mode"], "hand");
    EXPECT_EQ(out["product_type"], g.options.device == DeviceModel::K7 ? "k7" : "m2");
    EXPECT_EQ(out["motor_version"], "1");
    EXPECT_EQ(out["cur_id"], d.cur_id);
    EXPECT_EQ(out["ref_id"], d.ref_id.empty() ? "-" : d.ref_id);
    EXPECT_EQ(std::stod(out["match_succeed_time"]), d.match_succeed_time);

    // The numpy coordinates, mapped into the scene, lie on its surfaces.
    std::ifstream xyzt(py.path(std::to_string(i) + ".xyzt"), std::ios::binary);
    // Four doubles per point, in the order x, y, z, time, as column_stack laid them out.
    std::vector<double> v(d.points * 4);
    xyzt.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    ASSERT_TRUE(xyzt) << "numpy wrote fewer points than the map holds";
    // Read from right to left: the set's own frame to the output frame by its transform file, then
    // output frame to scene.
    const Eigen::Isometry3d to_scene = g.summary.output_to_scene * transformOf(d.frame_to_output_path);
    std::vector<Eigen::Vector3d> pts;
    for (std::size_t k = 0; k < d.points; ++k) pts.emplace_back(v[4 * k], v[4 * k + 1], v[4 * k + 2]);
    // Rebuilding the scene from the run's own preset and seed gives the surfaces the points were
    // measured on; with another seed the distances would mean nothing.
    SceneOptions so;
    so.preset = g.options.preset;
    so.seed = g.options.seed;
    const auto scene = Scene::create(so);
    ASSERT_TRUE(scene);
    const CloudDistanceResult cd = cloudToSceneDistance(*scene, pts, to_scene);
    // The distance to a surface is at most the error along the ray, and half of all Gaussian
    // errors are below about 0.67 sigma, so the median stays under one sigma.
    EXPECT_LT(cd.p50_m, g.options.range_noise_m);
    // Nothing far off: the range noise is Gaussian, the LAS grid 1 mm.
    EXPECT_LT(cd.p99_m, 4 * g.options.range_noise_m);
  }
}

TEST_F(SurveyResults, ContainerTrajectoryMatchesTheTruthWithoutDrift) {
  for (const Generated* g : both()) {
    for (const DataSetResult& d : g->summary.sets) {
      SCOPED_TRACE(d.qldata_path);
      const std::vector<Pose> truth = truthOf(d);
      // Container poses are in the set's own frame and the truth is in the output frame, so they
      // are mapped first. The unaligned error is then checked, because a best-fit alignment would
      // hide a wrong transform file.
      const AteResult ate =
          absoluteTrajectoryError(truth, mapped(containerPoses(d), transformOf(d.frame_to_output_path)));
      EXPECT_EQ(ate.matched, d.frames);
      EXPECT_LT(ate.unaligned.max, 1e-5);
    }
  }
  // Geo data sets are compared unaligned as they stand, through the tool's
  // command with the container as the result.
  for (const DataSetResult& d : geo_->summary.sets) {
    std::ostringstream out, err;
    ASSERT_EQ(runMetricsCommand({"--truth", d.truth_path, "--result", d.qldata_path}, out, err), 0) << err.str();
    const std::string text = out.str();
    const auto at = text.find("ate_unaligned_rmse_m: ");
    ASSERT_NE(at, std::string::npos) << text;
    // 22 is the length of the label searched for above, with its colon and space; the two must
    // change together.
    EXPECT_LT(std::stod(text.substr(at + 22)), 1e-5) << text;
    // The line break in the search text stops a count from matching the start of a longer one,
    // such as 50 in 500.
    EXPECT_NE(text.find("poses_matched: " + std::to_string(d.frames) + "\n"), std::string::npos) << text;
  }
  std::ostringstream out, err;
  // A result file that does not exist gives exit status 1.
  EXPECT_EQ(runMetricsCommand({"--truth", geo_->summary.sets[0].truth_path, "--result", (geo_->dir / "none.qldata").u8string()}, out, err), 1);
}

TEST_F(SurveyResults, ChainsShareTheirBoundaryPoseAndHaveOneRoot) {
  // The root rule of the merge's breakpoint check: no match time, or a
  // reference that no data set of the run names as its own.
  auto roots = [](const Generated& g) {
    // All ids are gathered before anything is counted, since a set may refer to any other set of
    // the run.
    std::vector<std::string> cur;
    std::vector<std::pair<std::string, double>> refs;
    for (const DataSetResult& d : g.summary.sets) {
      const Reloaded r(d);
      const YAML::Node bp = r.get<Slam_status_yaml_qldata_pack>(QLDATA_SLAM_STATUS_YAML)->node["breakpoint"];
      cur.push_back(bp["cur_id"].as<std::string>());
      refs.emplace_back(bp["ref_id"].as<std::string>(), bp["match_succeed_time"].as<double>());
    }
    // In the chain, set 1 has match time -1 and counts, set 2 names set 1 and set 3 names set 2,
    // so the result is 1.
    int n = 0;
    for (const auto& [ref, t] : refs)
      if (t < 0 || std::find(cur.begin(), cur.end(), ref) == cur.end()) ++n;
    return n;
  };
  EXPECT_EQ(roots(*chain_), 1);
  EXPECT_EQ(roots(*geo_), 2) << "overlapping spans are independent maps";

  const auto& sets = chain_->summary.sets;
  std::set<std::string> ids;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    ids.insert(sets[i].cur_id);
    if (i == 0) {
      EXPECT_EQ(sets[i].match_succeed_time, -1.0);
      continue;
    }
    EXPECT_EQ(sets[i].ref_id, sets[i - 1].cur_id);
    EXPECT_GE(sets[i].match_succeed_time, 0.0);
    // Truth files share the output frame, so poses of neighbouring sets compare directly without
    // their transforms.
    const Pose last = truthOf(sets[i - 1]).back();
    const Pose first = truthOf(sets[i]).front();
    EXPECT_EQ(last.t_s, first.t_s);
    EXPECT_EQ(last.position, first.position);
    // Time and position must be identical, but the angle is computed from the quaternions and may
    // carry rounding. It also treats q and -q as the same turn.
    EXPECT_LT(last.orientation.angularDistance(first.orientation), 1e-8);
  }
  EXPECT_EQ(ids.size(), sets.size()) << "breakpoint ids are unique";
}

TEST_F(SurveyResults, M2FramePosesIncludeTheMotorTurn) {
  // The data sets' own frames are level, so once the motor angle is taken
  // out again the carrier stands upright; with it, the frame turns about y.
  for (const DataSetResult& d : chain_->summary.sets) {
    const Reloaded r(d);
    const auto& rows = r.get<Trajectory_info_qldata_pack>(QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data;
    const auto& motor = r.get<Loop_markinfo_qldata_pack>(QLDATA_LOOP_MARKINFO)->dq_loop_markinfo_data;
    ASSERT_EQ(rows.size(), motor.size());
    // Both start at 1, the cosine of no tilt, and fall to that of the largest tilt found.
    double worst_carrier = 1.0, worst_frame = 1.0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Eigen::Matrix3d R = rows[k].quat.normalized().toRotationMatrix();
      // The frame's rotation is the carrier's followed by the motor turn about y, so multiplying
      // on the right by the opposite turn leaves the carrier. Motor angles are in degrees.
      const Eigen::Matrix3d carrier = R * Eigen::AngleAxisd(-motor[k].angle * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
      // Element (2,2) is the cosine of the angle between the rotated z axis and the vertical,
      // whatever the heading.
      worst_carrier = std::min(worst_carrier, carrier(2, 2));
      worst_frame = std::min(worst_frame, R(2, 2));
    }
    // The carrier may never lean by 15 degrees, while the full pose must lean by more than 30 at
    // least once. Poses written without the motor turn would fail one of the two.
    EXPECT_GT(worst_carrier, std::cos(15.0 * M_PI / 180.0)) << d.qldata_path;
    EXPECT_LT(worst_frame, std::cos(30.0 * M_PI / 180.0)) << d.qldata_path;
  }
}

TEST(SurveyResultsDrift, ErrorGrowsToTheDriftAtTheEnd) {
  struct Case {
    const char* name;
    Eigen::Vector3d drift_m_s;
    double heading_deg_s;
  };
  const Case cases[] = {{"translation", Eigen::Vector3d(0.08, 0.06, 0.0), 0.0}, {"heading", Eigen::Vector3d::Zero(), 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ResultsFrame frame : {ResultsFrame::Geo, ResultsFrame::Own}) {
      ResultsOptions o;
      o.frame = frame;
      // Starting at 2 s shows that drift counts from the set's first pose. Counted from time 0,
      // the translation case would already be 0.2 m off at the start.
      o.spans = {{2.0, 7.0}};
      o.points_per_frame = 20;
      o.drift_m_s = c.drift_m_s;
      o.drift_heading_deg_s = c.heading_deg_s;
      // Both frames use the same folder name in turn, which works because each pass removes its
      // folder at the end.
      const Generated g = generate(std::string("drift_") + c.name, o);
      ASSERT_EQ(g.summary.sets.size(), 1u);
      const DataSetResult& d = g.summary.sets[0];
      const std::vector<Pose> truth = truthOf(d);
      const std::vector<Pose> result = mapped(containerPoses(d), transformOf(d.frame_to_output_path));
      ASSERT_EQ(result.size(), truth.size());
      const AteResult ate = absoluteTrajectoryError(truth, result);
      EXPECT_LT((result.front().position - truth.front().position).norm(), 1e-5);
      // Translation: 0.1 m/s over 5 s. Heading: the chord of the turn about
      // the first position.
      const double span = 5.0;
      // Translation gives 0.1 x 5 = 0.5 m. Heading gives a 5 degree turn; dividing by 360 instead
      // of 180 yields the half angle in radians, so the chord is 2 sin(2.5 deg), about 0.087 times
      // the level distance between first and last position.
      const double expected = c.heading_deg_s == 0.0
                                  ? c.drift_m_s.norm() * span
                                  : 2.0 * std::sin(c.heading_deg_s * span * M_PI / 360.0) *
                                        (truth.back().position - truth.front().position).head<2>().norm();
      // Guards the heading case: if the path ended near its start, the chord would be close to
      // zero and the check below would prove little. It needs about 0.57 m between the ends.
      EXPECT_GT(expected, 0.05);
      EXPECT_EQ(ate.matched, d.frames);
      EXPECT_NEAR((result.back().position - truth.back().position).norm(), expected, 0.01);
      // Error that builds up over the span has a median below its end value; a constant offset of
      // the same size would not.
      EXPECT_LT(ate.unaligned.median, expected);
      fs::remove_all(g.dir);
    }
  }
}

TEST(SurveyResultsRepeatability, SameSeedSameBytes) {
  ResultsOptions o = chainOptions();
  o.spans = {{0.0, 2.0}, {2.0, 3.5}};
  o.points_per_frame = 50;
  const Generated a = generate("repeat_a", o);
  o.threads = 3;  // the output does not depend on it
  const Generated b = generate("repeat_b", o);
  // The third run also keeps the three threads, but the second has to match the first, so a
  // difference in the third comes from the seed.
  o.seed += 1;
  const Generated c = generate("repeat_c", o);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a.dir)) {
    if (!e.is_regular_file()) continue;
    // Files are paired by their path relative to each run's folder, since the folder names differ.
    const fs::path rel = fs::relative(e.path(), a.dir);
    EXPECT_EQ(survey_test::readBytes(e.path()), survey_test::readBytes(b.dir / rel)) << rel;
    ++files;
  }
  // The count holds only while no container of this run is reloaded, because Reloaded leaves its
  // part files inside the set's folder.
  EXPECT_EQ(files, 1u + 2u * 4u);  // output_to_scene, and per set map, container, truth, transform
  EXPECT_NE(survey_test::readBytes(fs::u8path(a.summary.sets[0].las_path)),
            survey_test::readBytes(fs::u8path(c.summary.sets[0].las_path)));
  for (const auto* g : {&a, &b, &c}) fs::remove_all(g->dir);
}

TEST(SurveyResultsCommand, RejectsBadArguments) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--out", "x", "--span", "5:5"},
      {"--out", "x", "--span", "-1:3"},
      {"--out", "x", "--span", "3"},
      {"--out", "x", "--model", "M4"},
      {"--out", "x", "--frame", "wgs84"},
      {"--out", "x", "--points", "0"},
      {"--out", "x", "--drift", "1,2"},
      {"--out", "x", "--seed", "1.5"},
      {"--out", "x", "--threads"},
      {"--out", "x", "--rtk-noise", "-0.01"},
      {"--out", "x", "--rtk-lever", "0.1,0.2"},
  };
  // Apart from the empty list, every entry has --out and one mistake, so the refusal comes from
  // that mistake. Status 2 stands for bad arguments, 1 for a generation that failed.
  for (const auto& args : bad) {
    std::ostringstream out, err;
    EXPECT_EQ(runResultsCommand(args, out, err), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(err.str().empty());
  }
  // A span too short for two frames fails the generation and writes no map.
  const survey_test::TestFolder dir;
  std::ostringstream out, err;
  // The span is 0.08 s long with its start before its end, so it passes the argument check and
  // fails only in the generation.
  EXPECT_EQ(runResultsCommand({"--out", dir.str(), "--span", "1.01:1.09"}, out, err), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "set1" / "set1.las"));
}

// A data set that nothing holds in place: no mark tables, while RTK rows are
// still written when asked for.
TEST(SurveyResultsCommand, NoMarksLeavesOutBothMarkTables) {
  const survey_test::TestFolder dir;
  std::ostringstream out, err;
  ASSERT_EQ(runResultsCommand({"--out", dir.str(), "--model", "K7", "--frame", "geo", "--rtk", "--no-marks", "--span",
                               "0:3", "--points", "50"},
                              out, err),
            0)
      << err.str();
  // The command hands back no summary, so the two fields that Reloaded reads are filled in by hand
  // from the folder layout.
  DataSetResult d;
  d.folder = (dir.path() / "set1").u8string();
  d.qldata_path = (dir.path() / "set1" / "set1.qldata").u8string();
  const Reloaded r(d);
  // Shows that the container really loaded; without it, the checks for missing mark tables would
  // also pass on an empty pack.
  EXPECT_TRUE(r.get<Trajectory_info_qldata_pack>(QLDATA_TRAJECTORY_INFO));
  EXPECT_TRUE(r.get<Rtk_qldata_pack>(QLDATA_RTK));
  EXPECT_FALSE(r.get<Mark_point_qldata_pack>(QLDATA_MARK_POINT));
  EXPECT_FALSE(r.get<Alg_out_mark_points_qldata_pack>(QLDATA_ALG_OUT_MARK_POINTS));
}

}  // namespace
