// Labelled scenes: the files checked from outside (numpy on the LAS with its
// own struct parser against the truth YAML; pcl_ply2pcd and open3d on the
// PLY), the frames and instances of the in-memory scene, repeatability
// across threads and the refusal of bad options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/LabelledScene.h"
#include "survey_synth/Scene.h"

namespace {

namespace fs = std::filesystem;
namespace sv = ql::survey;

// One scene to generate and check. The name becomes the stem of its files and the key of its
// figures. The flag ply has to be set exactly where args holds "--ply", because the PLY test picks
// its cases by the flag and never looks into args.
struct LabelledCase {
  std::string name;
  std::vector<std::string> args;  // after --out and --name
  bool ply = false;
};

// The scenes of the suite, small enough for a test and each showing its
// features: a tilted room, the storeys, the street with its crowns, a forest
// on rough terrain at geo coordinates and a flat one in the scene frame.
const std::vector<LabelledCase>& labelledCases() {
  // Built on the first call and kept for the rest of the process, so the reference stays valid for
  // the set-up and for each test that loops over it.
  static const std::vector<LabelledCase> cases = {
      {"rooms_tilt", {"--scene", "rooms", "--spacing", "0.1", "--tilt-deg", "5", "--tilt-axis", "x", "--ply"}, true},
      {"storeys", {"--scene", "storeys", "--spacing", "0.1", "--seed", "3"}},
      {"street", {"--scene", "street", "--spacing", "0.3", "--noise", "0.01"}},
      {"forest", {"--scene", "forest", "--spacing", "0.25", "--trees", "12", "--relief", "3", "--offset", "500000,4000000,100", "--ply", "--seed", "7"}, true},
      {"forest_flat", {"--scene", "forest", "--spacing", "0.3", "--trees", "6", "--relief", "0", "--frame", "scene"}},
  };
  return cases;
}

// Gives the same folder on each call within a process, so nothing has to store it. The process id
// keeps runs side by side apart, and the non-ASCII bytes, read as UTF-8, make the writer and the
// Python checker work through such a path.
fs::path labelledRoot() {
  return fs::temp_directory_path() / fs::u8path("survey_labelled_" + std::to_string(::getpid()) + "_\xc3\xa9t\xc3\xa9");
}

// Writes the scenes and runs the Python checker once for the whole suite. The tests only look up
// the figures it printed, so they share one result and can run in any order.
class LabelledFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Clears what an earlier process with the same id may have left, so the checker cannot read
    // stale files.
    fs::remove_all(labelledRoot());
    std::string oracle_args;
    for (const LabelledCase& c : labelledCases()) {
      std::vector<std::string> args = {"--out", labelledRoot().u8string(), "--name", c.name};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::ostringstream out, err;
      ASSERT_EQ(sv::runLabelledCommand(args, out, err), 0) << c.name << ": " << err.str();
    }
    // All LAS paths go to one checker call, which saves a Python start per scene.
    std::vector<std::string> las;
    for (const LabelledCase& c : labelledCases()) las.push_back((labelledRoot() / (c.name + ".las")).string());
    // Without the environment variable the folder is an empty path and the script is looked for in
    // the working directory. The conditional is needed because a path must not be built from a
    // null pointer.
    const ql_test::CommandResult r = ql_test::runPython(
        fs::path(std::getenv("QL_SURVEY_TESTS_DIR") ? std::getenv("QL_SURVEY_TESTS_DIR") : "") / "labelled_scene_check.py",
        las);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    figures_ = std::make_unique<std::map<std::string, std::map<std::string, double>>>();
    // The checker's output is read as triples of scene, key and number: "forest trees 12" is
    // stored as 12 under forest, trees. Reading stops at the first triple that does not parse, so
    // stray text hides the figures after it, and scene names and keys must not contain blanks.
    std::istringstream in(r.out);
    std::string stem, key;
    double value;
    while (in >> stem >> key >> value) (*figures_)[stem][key] = value;
  }
  static void TearDownTestSuite() {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the suite.
    std::error_code ec;
    fs::remove_all(labelledRoot(), ec);
    figures_.reset();
  }
  // Looks up one figure. A missing one is reported by name and returned as NaN, which fails the
  // caller's comparison as well, since NaN is neither equal to, near, above nor below any bound.
  // The test then goes on to its other figures.
  static double figure(const std::string& scene, const std::string& key) {
    const auto s = figures_->find(scene);
    if (s == figures_->end() || !s->second.count(key)) {
      ADD_FAILURE() << "no figure " << key << " for " << scene;
      return std::nan("");
    }
    return s->second.at(key);
  }
  static std::unique_ptr<std::map<std::string, std::map<std::string, double>>> figures_;
};
// Empty until the suite's set-up fills it, so no map is built during static initialisation.
std::unique_ptr<std::map<std::string, std::map<std::string, double>>> LabelledFiles::figures_;

TEST_F(LabelledFiles, CountsColoursAndInstancesAgreeWithTheTruth) {
  for (const LabelledCase& c : labelledCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(figure(c.name, "points"), 1000);
    EXPECT_EQ(figure(c.name, "counts_agree"), 1) << "per-code counts of the LAS against truth.yaml";
    EXPECT_EQ(figure(c.name, "colour_off"), 0) << "every point has its class colour";
    EXPECT_EQ(figure(c.name, "bad_instances"), 0) << "trees and storeys numbered from 1, the rest 0";
  }
}

TEST_F(LabelledFiles, SurfacesLieOnTheirTruthWithinThreeSigma) {
  for (const LabelledCase& c : labelledCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(figure(c.name, "floor_off"), 0);
    EXPECT_EQ(figure(c.name, "ceiling_off"), 0);
    EXPECT_EQ(figure(c.name, "wall_off"), 0);
  }
  // Shows that the zero counts above were reached with many floor points and not for want of them.
  EXPECT_GT(figure("storeys", "floor_points"), 10000);
  // The forest's ground on the terrain rebuilt from the written waves.
  for (const char* forest : {"forest", "forest_flat"}) {
    SCOPED_TRACE(forest);
    EXPECT_LT(figure(forest, "terrain_median_dz"), 0.005);
    // An offset d at right angles to ground sloping by a shows as d / cos(a) in height. Three
    // times 0.005 m on a 15 degree slope gives 0.0155 m, and with 1 mm to spare the limit is about
    // 0.0165 m.
    EXPECT_LT(figure(forest, "terrain_max_dz"), 3 * 0.005 / std::cos(15 * M_PI / 180) + 0.001);
    // The limit above assumes slopes of at most 15 degrees, so that assumption is checked too.
    EXPECT_LE(figure(forest, "slope_bound_deg"), 15.0);
  }
  EXPECT_GT(figure("forest", "terrain_span"), 1.5) << "relief 3 m";
  // On flat ground only noise is left: three sigma up and three down make 0.030 m, plus 2 mm to
  // spare.
  EXPECT_LT(figure("forest_flat", "terrain_span"), 6 * 0.005 + 0.002) << "relief 0: flat";
}

TEST_F(LabelledFiles, CrownPointsFillTheirEllipsoids) {
  for (const char* scene : {"street", "forest", "forest_flat"}) {
    SCOPED_TRACE(scene);
    EXPECT_GT(figure(scene, "crown_points"), 500);
    EXPECT_EQ(figure(scene, "crown_outside"), 0);
    // A volume, not a shell: half the points in the inner half of the volume,
    // one per (2 spacing)^3 (less the trunk and what a pole takes).
    EXPECT_NEAR(figure(scene, "crown_inner_share"), 0.5, 0.03);
    // A ratio to the expected density. At the street's 0.3 m spacing one point per 0.6 m cube is
    // expected, about 4.6 per cubic metre; at the forest's 0.25 m it is 8.
    EXPECT_NEAR(figure(scene, "crown_density"), 1.0, 0.03);
  }
}

TEST_F(LabelledFiles, ForestTreesStandApartAndTheOffsetMovesTheLasOffsets) {
  EXPECT_EQ(figure("forest", "trees"), 12);
  EXPECT_EQ(figure("forest_flat", "trees"), 6);
  EXPECT_GE(figure("forest", "tree_min_gap"), 6.0);
  // Offsets at the hundred metres below the data, which reaches 30 m west
  // of the plot centre.
  EXPECT_EQ(figure("forest", "las_offset_x"), 499900.0);
  // The rounding goes down, not towards zero: 500000 - 30 = 499970 gives 499900 above, and here,
  // with the plot centre at 0, -30 gives -100.
  EXPECT_EQ(figure("forest_flat", "las_offset_x"), -100.0);
}

TEST_F(LabelledFiles, TiltTurnsTheFloorByItsAngleAboutItsAxis) {
  EXPECT_NEAR(figure("rooms_tilt", "floor_tilt_deg"), 5.0, 0.05);
  // Turning the upright normal (0, 0, 1) about x by 5 degrees changes only its y and z parts, so
  // nearly all of its horizontal part must lie along y.
  EXPECT_GT(figure("rooms_tilt", "floor_tilt_axis_share"), 0.999) << "a turn about x tilts the normal towards y";
  // The untilted scene as a control: a checker that reported a tilt everywhere would fail here.
  EXPECT_LT(figure("forest_flat", "floor_tilt_deg"), 0.05);
}

TEST_F(LabelledFiles, PlyReadersSeeTheLasCountAndBounds) {
  ql_test::PythonOracle py;
  std::string list;
  for (const LabelledCase& c : labelledCases()) {
    if (!c.ply) continue;
    const fs::path ply = labelledRoot() / (c.name + ".ply");
    const fs::path pcd = py.path(c.name + ".pcd");
    const ql_test::CommandResult r = ql_test::runCommand({"pcl_ply2pcd", "-format", "1", ply.string(), pcd.string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The base path has no extension, as the script adds .las and .ply itself. The tab separates
    // the fields, so blanks in the temporary folder's path do no harm.
    list += c.name + "\t" + (labelledRoot() / c.name).string() + "\n";
  }
  // The unnamed stream is closed at the end of this statement, so the list is fully on disk before
  // the script opens it.
  std::ofstream(py.path("cases.txt")) << list;
  // Parses the LAS bytes itself instead of using the project's reader, so an error shared by
  // writer and reader would still show. Records are taken as 34 bytes, 12 of coordinates and 22 of
  // the rest. The 1e-6 m limit also guards precision: at the forest's 4,000,000 m northing a
  // 32-bit float moves in steps of 0.25 m.
  ASSERT_EQ(py.run(R"PY(
import numpy as np, open3d as o3d, struct
for line in open('cases.txt', encoding='utf-8'):
    name, base = line.rstrip('\n').split('\t')
    b = open(base + '.las', 'rb').read()
    off, = struct.unpack_from('<I', b, 96)
    n, = struct.unpack_from('<I', b, 107)
    scale = np.array(struct.unpack_from('<3d', b, 131))
    offset = np.array(struct.unpack_from('<3d', b, 155))
    ints = np.frombuffer(b, dtype=np.dtype([('xyz', '<i4', 3), ('rest', 'V22')]), count=n, offset=off)['xyz']
    las = ints * scale + offset
    raw = open(name + '.pcd', 'rb').read()
    at = raw.index(b'DATA binary\n') + len(b'DATA binary\n')
    head = {l.split()[0]: l.split()[1:] for l in raw[:at].decode().splitlines() if l and not l.startswith('#')}
    fields = head['FIELDS']
    kinds = {('F', '4'): '<f4', ('F', '8'): '<f8', ('U', '1'): 'u1', ('U', '2'): '<u2', ('U', '4'): '<u4'}
    dt = np.dtype([(f, kinds[(t, z)]) for f, t, z in zip(fields, head['TYPE'], head['SIZE'])])
    rec = np.frombuffer(raw, dtype=dt, count=int(head['POINTS'][0]), offset=at)
    pcd = np.stack([rec['x'], rec['y'], rec['z']], axis=1).astype(float)
    ply = np.asarray(o3d.io.read_point_cloud(base + '.ply').points)
    for reader, pts in (('pcl', pcd), ('open3d', ply)):
        assert len(pts) == n, (name, reader, len(pts), n)
        for got, want in ((pts.min(0), las.min(0)), (pts.max(0), las.max(0))):
            assert np.all(np.abs(got - want) < 1e-6), (name, reader, got, want)
    assert fields[:3] == ['x', 'y', 'z'] and 'intensity' in fields, fields
    print(name, n, 'points, bounds agree')
)PY"),
            0)
      << py.log();
}

// The library call, as other libraries' tests use it.
TEST(LabelledScene, ScanFrameStandsAboveTheGroundAtTheFirstRoutePoint) {
  struct Case {
    const char* scene;
    double height_m;  // of the origin above the floor or ground
  };
  for (const Case& c : {Case{"rooms", 1.5}, Case{"storeys", 1.0}, Case{"street", 1.5}, Case{"forest", 1.5}}) {
    SCOPED_TRACE(c.scene);
    for (const sv::LabelledFrame frame : {sv::LabelledFrame::Scan, sv::LabelledFrame::Scene}) {
      sv::LabelledSceneOptions o;
      o.scene = c.scene;
      o.spacing_m = 0.4;
      o.noise_m = 0.0;
      // Set for all four scenes: the library call accepts a tree count with a scene that has no
      // forest, while the command refuses "--trees" with rooms.
      o.trees = 6;
      o.frame = frame;
      sv::LabelledScene s;
      std::string error;
      ASSERT_TRUE(sv::makeLabelledScene(o, &s, &error)) << error;
      // The ground (or first floor) under the origin, in the output frame.
      double below = -1e9;
      double best = 1e9;
      const Eigen::Vector3d origin_out = s.scene_to_output * s.origin;
      for (const sv::LabelledPoint& p : s.points) {
        // Floors above the first are left out. Otherwise a point of an upper storey could be the
        // nearest in plan and give a height 3 m or more too high.
        if (p.code != sv::truth_code::kGround && !(p.code == sv::truth_code::kFloor && p.instance <= 1)) continue;
        // Distance in plan only, since the height is what is being measured.
        const double d = (p.position - origin_out).head<2>().norm();
        if (d < best) {
          best = d;
          below = p.position.z();
        }
      }
      // Makes sure a point was found close by, within 0.6 m here, before its height is trusted.
      ASSERT_LT(best, 1.5 * o.spacing_m);
      if (frame == sv::LabelledFrame::Scan) {
        EXPECT_TRUE(origin_out.isZero(1e-12));
        EXPECT_NEAR(below, -c.height_m, 0.05);
      } else {
        EXPECT_TRUE(s.origin.isZero());
        // In the scene frame the floors lie at 0, but the forest's ground has waves, so its height
        // at the centre comes from the terrain itself.
        EXPECT_NEAR(below, std::string(c.scene) == "forest" ? sv::terrainHeight(s.terrain, 0, 0) : 0.0, 0.05);
      }
    }
  }
}

TEST(LabelledScene, StoreysNumberTheirPointsAndSampleFloorsTwiceAsDense) {
  sv::LabelledSceneOptions o;
  o.scene = "storeys";
  o.spacing_m = 0.1;
  o.frame = sv::LabelledFrame::Scene;
  sv::LabelledScene s;
  ASSERT_TRUE(sv::makeLabelledScene(o, &s));
  EXPECT_EQ(s.floor_levels_m, (std::vector<double>{0.0, 3.0, 6.0}));
  EXPECT_EQ(s.ceiling_levels_m, (std::vector<double>{2.8, 5.8, 8.8}));
  std::map<int, std::map<int, std::size_t>> per_storey;  // storey -> code -> count
  bool table = false, shelf = false;
  for (const sv::LabelledPoint& p : s.points) {
    ++per_storey[p.instance][p.code];
    // Height above the storey's own floor: a table point at z = 3.75 in storey 2 gives 3.75 - 3.0
    // = 0.75.
    const double h = p.position.z() - 3.0 * (p.instance - 1);
    // Furniture: the table top at 0.75 m, the shelf's underside below 1.5 m
    // (a scanner carried at 1 m does not see its top).
    if (p.code == sv::truth_code::kOther && std::abs(h - 0.75) < 0.02) table = true;
    if (p.code == sv::truth_code::kOther && std::abs(h - 1.46) < 0.02) shelf = true;
  }
  EXPECT_TRUE(table && shelf);
  ASSERT_EQ(per_storey.size(), 3u);
  for (auto& [storey, counts] : per_storey) {
    SCOPED_TRACE(storey);
    EXPECT_GE(storey, 1);
    // Reading a missing code adds it with a count of 0, so the loop variable cannot be const. A
    // storey without ceiling points divides by zero and fails the comparison below.
    const double ratio = static_cast<double>(counts[sv::truth_code::kFloor]) / counts[sv::truth_code::kCeiling];
    EXPECT_NEAR(ratio, 2.0, 0.1);
    EXPECT_GT(counts[sv::truth_code::kWall], 1000u);
  }
}

TEST(LabelledScene, FacesInsideAnotherPrimitiveAreLeftOut) {
  // The floor under the walls, pillars and furniture of the rooms, and wall
  // ends inside the walls they meet, are seen by no scanner.
  sv::LabelledSceneOptions o;
  o.spacing_m = 0.1;
  // Without noise the points lie on their faces up to rounding, so the 1e-6 margins below are
  // enough to tell inside from on the surface.
  o.noise_m = 0.0;
  // The boxes are given in scene coordinates, so the points have to be in them too.
  o.frame = sv::LabelledFrame::Scene;
  sv::LabelledScene s;
  ASSERT_TRUE(sv::makeLabelledScene(o, &s));
  const auto scene = sv::Scene::create(sv::SceneOptions{});
  ASSERT_TRUE(scene);
  std::size_t inside = 0, floor = 0;
  for (const sv::LabelledPoint& p : s.points) {
    floor += p.code == sv::truth_code::kFloor;
    for (const sv::SceneBox& b : scene->boxes()) {
      if (b.material == sv::Material::Ground || b.material == sv::Material::Ceiling) continue;
      // Turning back by the box's yaw brings the point into the box's own axes, where it can be
      // compared with the half sizes.
      const Eigen::Vector3d l = Eigen::AngleAxisd(-b.yaw_rad, Eigen::Vector3d::UnitZ()) * (p.position - b.centre);
      // Strictly inside the footprint, from the box's bottom face (standing on
      // the floor) up to below its top face (a box's own top).
      if ((l.head<2>().cwiseAbs() - b.half_size.head<2>()).maxCoeff() < -1e-6 && l.z() >= -b.half_size.z() - 1e-6 &&
          l.z() < b.half_size.z() - 1e-6)
        ++inside;
    }
  }
  // Rules out a pass for want of points, as an empty cloud would have none inside either.
  EXPECT_GT(floor, 5000u);
  EXPECT_EQ(inside, 0u);
}

TEST(LabelledScene, SameSeedSameBytesWithOneAndFourThreads) {
  const survey_test::TestFolder dir;
  for (const char* scene : {"forest", "street", "storeys"}) {
    SCOPED_TRACE(scene);
    std::vector<std::string> common = {"--scene", scene, "--spacing", "0.3", "--ply", "--seed", "5"};
    std::map<std::string, std::string> bytes[2];
    int k = 0;
    for (const char* threads : {"1", "4"}) {
      // Each thread count gets its own folder. No name is passed, so both runs use the same
      // default file names and the maps can be compared key by key.
      const fs::path out = dir.path() / (std::string(scene) + threads);
      std::vector<std::string> args = {"--out", out.u8string(), "--threads", threads};
      args.insert(args.end(), common.begin(), common.end());
      std::ostringstream o, e;
      ASSERT_EQ(sv::runLabelledCommand(args, o, e), 0) << e.str();
      for (const auto& f : fs::directory_iterator(out)) bytes[k][f.path().filename().string()] = survey_test::readBytes(f.path());
      ++k;
    }
    // Two empty folders would compare equal, so the number of files is checked first.
    EXPECT_EQ(bytes[0].size(), 3u);
    // A plain truth check, so a mismatch does not print whole files into the log.
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

TEST(LabelledScene, BadArgumentsReturnTwoAndWriteNothing) {
  const survey_test::TestFolder dir;
  // Only a path, not yet a folder. All rows share it, so the command must refuse the arguments
  // before it creates anything, and a row that did create it would make the later rows fail as
  // well.
  const std::string out = dir.str("out");
  const std::vector<std::vector<std::string>> bad = {
      {"--out", out},
      {"--scene", "rooms"},
      {"--out", out, "--scene", "park"},
      {"--out", out, "--scene", "rooms", "--spacing", "0"},
      {"--out", out, "--scene", "rooms", "--spacing", "0.001"},
      {"--out", out, "--scene", "rooms", "--noise", "-1"},
      {"--out", out, "--scene", "rooms", "--frame", "world"},
      {"--out", out, "--scene", "rooms", "--tilt-deg", "5", "--tilt-axis", "z"},
      {"--out", out, "--scene", "rooms", "--tilt-deg", "120"},
      {"--out", out, "--scene", "rooms", "--offset", "1,2"},
      {"--out", out, "--scene", "rooms", "--offset", "1,2,nan"},
      {"--out", out, "--scene", "rooms", "--trees", "5"},
      {"--out", out, "--scene", "forest", "--trees", "0"},
      {"--out", out, "--scene", "forest", "--trees", "65"},
      {"--out", out, "--scene", "forest", "--relief", "-1"},
      {"--out", out, "--scene", "rooms", "--seed", "1.5"},
      {"--out", out, "--scene", "rooms", "--name", "a/b"},
      {"--out", out, "--scene", "rooms", "--threads", "0"},
      {"--out", out, "--scene", "rooms", "--spacing"},
      {"--out", out, "--scene", "rooms", "--bogus", "1"},
  };
  for (const auto& args : bad) {
    std::ostringstream o, e;
    EXPECT_EQ(sv::runLabelledCommand(args, o, e), 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(e.str().empty());
    EXPECT_FALSE(fs::exists(out)) << ::testing::PrintToString(args);
  }
}

}  // namespace
