/*
 * Checks the ground truth of a synthetic survey, both as files (trajectory text, PCD, LAS) and as
 * the reference for error figures. Poses are sampled from a generated scene, moved by a known
 * rigid motion or built by hand, so the expected error follows from arithmetic. The metrics are
 * tested by direct calls and through runMetricsCommand, whose printed text parseFigures turns back
 * into numbers. Tests that write files work in a folder from tempDir and delete it in their last
 * statement; a failed ASSERT returns earlier and leaves it behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <fstream>
#include <map>
#include <sstream>

#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Trajectory.h"
#include "survey_synth/Truth.h"
#include "ql_test/RunCommand.h"

namespace ql::survey {
namespace {

namespace fs = std::filesystem;

// The process id keeps test programs running at the same time apart. The folder is emptied first,
// as an id can come round again and a stale file could make a read succeed.
fs::path tempDir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("ql_survey_synth_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::vector<Pose> roomsTruth(double rate_hz = 10) {
  SceneOptions so;
  const auto scene = Scene::create(so);
  TrajectoryOptions o;
  return Trajectory::create(*scene, o)->sample(rate_hz);
}

// T multiplies from the left, so the path moves as one rigid body in the world frame and the time
// stamps stay. The motion between two poses is unchanged, since (T A)^-1 (T B) = A^-1 B, and
// relative errors of such a result are zero.
std::vector<Pose> transformed(const std::vector<Pose>& poses, const Eigen::Isometry3d& T) {
  std::vector<Pose> out = poses;
  for (Pose& p : out) {
    p.position = T * p.position;
    p.orientation = Eigen::Quaterniond(T.linear()) * p.orientation;
  }
  return out;
}

TEST(TruthFiles, TrajectoryTextRoundTripsToTheMicrosecond) {
  const fs::path dir = tempDir("traj") / "t\xC3\xA4st";  // non-ASCII folder
  fs::create_directories(dir);
  std::vector<Pose> poses = roomsTruth(100);
  poses.resize(500);
  const double epoch = 1700000000.123456;
  std::string error;
  ASSERT_TRUE(writeTrajectoryText(dir / "truth.txt", poses, epoch, &error)) << error;
  const auto back = readTrajectoryText(dir / "truth.txt", &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), poses.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    // The bound is a little over one microsecond: near 1.7e9 neighbouring doubles are about 2.4e-7
    // s apart, so adding the epoch and taking it off again already costs part of it.
    EXPECT_NEAR((*back)[i].t_s - epoch, poses[i].t_s, 1.01e-6);
    EXPECT_LT(((*back)[i].position - poses[i].position).norm(), 1e-6);
    EXPECT_LT((*back)[i].orientation.angularDistance(poses[i].orientation), 1e-8);
  }
  // A writer that cannot write says so.
  EXPECT_FALSE(writeTrajectoryText(dir / "missing" / "truth.txt", poses, 0, &error));
  EXPECT_FALSE(error.empty());
  // dir is the inner, non-ASCII folder; its parent is the one tempDir made.
  fs::remove_all(dir.parent_path());
}

TEST(TruthFiles, PoseTextParserReportsTheBadLine) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t poses;
    const char* where;
  };
  const Case cases[] = {
      {"# header\n1 0 0 0 0 0 0 1\r\n\n2.5 1 2 3 0 0 0 2\n", true, 2, ""},
      {"1 0 0 0 0 0 0 1 99 98\n", true, 1, ""},  // extra columns ignored
      {"1 0 0 0 0 0 0 1\n2 0 0 0 0 0 1\n", false, 0, "line 2"},
      {"1 0 0 x 0 0 0 1\n", false, 0, "line 1"},
      {"1 0 0 0 0 0 0 0\n", false, 0, "line 1"},
      // A run's trajectory text: a base-time line, then relative times.
      {"1700000000.0000\n0.5000 1 2 3 0 0 0 1\n", true, 1, ""},
      {"1 0 0 0 0 0 0 1\n5\n", false, 0, "line 2"},
      {"1700000000.0000\n2\n", false, 0, "line 2"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto p = parseTrajectoryText(c.text, &error);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p->size(), c.poses);
      if (std::string(c.text).rfind("1700000000", 0) == 0) EXPECT_DOUBLE_EQ(p->front().t_s, 1700000000.5);
      EXPECT_NEAR(p->back().orientation.norm(), 1.0, 1e-12);
    } else {
      EXPECT_NE(error.find(c.where), std::string::npos) << error;
    }
  }
}

TEST(TruthFiles, ScenePcdReadsBackThroughPclAndPython) {
  SceneOptions so;
  const auto scene = Scene::create(so);
  const auto pts = scene->sampleSurfaces(0.25);
  const fs::path dir = tempDir("pcd");
  std::string error;
  ASSERT_TRUE(writeScenePcd(dir / "scene.pcd", pts, &error)) << error;
  const auto back = readCloudPoints(dir / "scene.pcd", &error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); i += 97) EXPECT_EQ((*back)[i], pts[i].position.cast<double>());
  // Independent reader: numpy over the header's declared layout.
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import numpy as np,sys\n"
      "d=open(sys.argv[1],'rb').read(); i=d.index(b'DATA binary\\n')+12\n"
      "a=np.frombuffer(d[i:],dtype=[('x','<f4'),('y','<f4'),('z','<f4'),('nx','<f4'),('ny','<f4'),('nz','<f4'),('l','<u4')])\n"
      "print(len(a), int(a['l'].max()), round(float(a['z'].min()),3))",
      {(dir / "scene.pcd").string()});
  // The script skips the 12 bytes of the DATA line and reads records of seven 4-byte values, 28
  // bytes each. numpy raises an error when the rest is not a whole number of records, which shows
  // here as an exit code other than 0.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int maxLabel = 0;
  for (const auto& p : pts) maxLabel = std::max(maxLabel, p.surface_id);
  EXPECT_EQ(r.out, std::to_string(pts.size()) + " " + std::to_string(maxLabel) + " 0.0\n");
  fs::remove_all(dir);
}

TEST(Metrics, TruthAgainstItselfHasNoError) {
  const auto truth = roomsTruth();
  const AteResult ate = absoluteTrajectoryError(truth, truth);
  EXPECT_EQ(ate.matched, truth.size());
  EXPECT_LT(ate.aligned.rmse, 1e-9);
  EXPECT_LT(ate.unaligned.max, 1e-12);
  EXPECT_LT(ate.alignment_rotation_deg, 1e-6);
  const RelativeErrorResult rel = relativeError(truth, truth, 10.0);
  // Without this lower bound, a path that yields no segments could pass the two checks below with
  // maxima of zero.
  EXPECT_GT(rel.segments, 50u);
  EXPECT_LT(rel.translation_m.max, 1e-9);
  EXPECT_LT(rel.rotation_deg.max, 1e-6);
}

// A result displaced by 10 cm and turned by 1 degree: the alignment finds
// exactly that motion, the aligned error vanishes, the unaligned error is
// the displacement of each pose, and relative errors stay zero.
TEST(Metrics, ShiftedAndTurnedTruthGivesTheKnownError) {
  const auto truth = roomsTruth();
  const Eigen::Vector3d axis = Eigen::Vector3d(0.2, -0.3, 1).normalized();
  // The turn acts first, then the shift of sqrt(0.06^2 + 0.08^2) = 0.1 m. The axis passes through
  // the world origin, so the displacement of a pose also depends on its distance from that axis.
  const Eigen::Isometry3d T = Eigen::Translation3d(0.06, 0.08, 0.0) * Eigen::AngleAxisd(M_PI / 180, axis);
  const auto result = transformed(truth, T);
  const AteResult ate = absoluteTrajectoryError(truth, result);
  EXPECT_LT(ate.aligned.rmse, 1e-6);
  EXPECT_NEAR(ate.alignment_rotation_deg, 1.0, 1e-6);
  // The alignment maps the result back onto the truth, hence the inverse of T.
  EXPECT_LT((ate.alignment.matrix() - T.inverse().matrix()).norm(), 1e-6);
  double sq = 0;
  for (const Pose& p : truth) sq += (T * p.position - p.position).squaredNorm();
  EXPECT_NEAR(ate.unaligned.rmse, std::sqrt(sq / truth.size()), 1e-9);
  const RelativeErrorResult rel = relativeError(truth, result, 10.0);
  EXPECT_LT(rel.translation_m.max, 1e-6);
  EXPECT_LT(rel.rotation_deg.max, 1e-6);
}

TEST(Metrics, RelativeErrorOfAOnePercentScaleIsTenCentimetresPerTenMetres) {
  std::vector<Pose> truth, result;
  for (int i = 0; i <= 400; ++i) {
    Pose p;
    p.t_s = i * 0.1;
    p.position = Eigen::Vector3d(i * 0.1, 0, 1);
    truth.push_back(p);
    p.position *= 1.01;
    result.push_back(p);
  }
  const RelativeErrorResult rel = relativeError(truth, result, 10.0);
  // A segment needs 10 m of path ahead of its start. Pose 300, at 30 m, is the last that has it,
  // ending at pose 400, so poses 0 to 300 give 301 segments.
  EXPECT_EQ(rel.segments, 301u);
  EXPECT_NEAR(rel.translation_m.mean, 0.1, 1e-9);
  EXPECT_NEAR(rel.mean_translation_percent, 1.0, 1e-9);
  // Result poses between the truth's stamps are matched by interpolation;
  // poses outside its span are left out.
  std::vector<Pose> between;
  // Stamps run from -0.45 s to 49.95 s, halfway between those of the truth. Those from 0.05 s to
  // 39.95 s (i = 0 to 399) fall inside its span of 0 to 40 s, which makes 400 matches.
  for (int i = -5; i < 500; ++i) {
    Pose p;
    p.t_s = i * 0.1 + 0.05;
    p.position = Eigen::Vector3d(p.t_s, 0, 1);
    between.push_back(p);
  }
  const AteResult ate = absoluteTrajectoryError(truth, between);
  EXPECT_EQ(ate.matched, 400u);
  EXPECT_LT(ate.unaligned.max, 1e-9);
}

TEST(Metrics, CloudDistancePercentiles) {
  const Scene ground({{Eigen::Vector3d(0, 0, -0.5), Eigen::Vector3d(100, 100, 0.5), 0.0, Material::Ground}}, {}, {},
                     {{0, 0}, {1, 0}, {1, 1}});
  std::vector<Eigen::Vector3d> pts;
  for (int i = 1; i <= 100; ++i) pts.emplace_back(i * 0.3 - 15, 2.0, i * 0.01);
  const CloudDistanceResult d = cloudToSceneDistance(ground, pts);
  EXPECT_EQ(d.count, 100u);
  // The top of the ground is z = 0, so the distances are 0.01 to 1.00 m. A percentile is one of
  // the measured values: the 50th of 100 is 0.50, where interpolating between the middle two would
  // give 0.505.
  EXPECT_NEAR(d.p50_m, 0.50, 1e-9);
  EXPECT_NEAR(d.p90_m, 0.90, 1e-9);
  EXPECT_NEAR(d.p99_m, 0.99, 1e-9);
  EXPECT_NEAR(d.max_m, 1.00, 1e-9);
  EXPECT_NEAR(d.mean_m, 0.505, 1e-9);
  // Mapped up by 1 m first.
  const CloudDistanceResult up = cloudToSceneDistance(ground, pts, Eigen::Isometry3d(Eigen::Translation3d(0, 0, 1)));
  EXPECT_NEAR(up.p50_m, 1.50, 1e-9);
}

// Reads pairs of name and value and cuts the last character, the separator, off each name without
// looking at it. Reading stops at the first value that is not a number; figures after it are
// missing, and at() then throws.
std::map<std::string, double> parseFigures(const std::string& text) {
  std::map<std::string, double> m;
  std::istringstream in(text);
  std::string key;
  double v;
  while (in >> key >> v) m[key.substr(0, key.size() - 1)] = v;
  return m;
}

TEST(Metrics, CommandReportsTheFiguresAndRefusesBadInput) {
  const fs::path dir = tempDir("cmd");
  SceneOptions so;
  // The same seed is passed as --seed below, because the command builds the scene itself; another
  // seed would compare the cloud with other surfaces.
  so.seed = 5;
  const auto scene = Scene::create(so);
  TrajectoryOptions o;
  const auto truth = Trajectory::create(*scene, o)->sample(10);
  const Eigen::Isometry3d T = Eigen::Translation3d(0.1, 0, 0) * Eigen::AngleAxisd(M_PI / 180, Eigen::Vector3d::UnitZ());
  ASSERT_TRUE(writeTrajectoryText(dir / "truth.txt", truth, 0));
  ASSERT_TRUE(writeTrajectoryText(dir / "result.txt", transformed(truth, T), 0));
  {
    std::ofstream cloud(dir / "cloud.txt");
    for (const auto& p : scene->sampleSurfaces(0.3)) {
      // The cloud gets the same motion as the trajectory, so the alignment found from the poses
      // also brings it back onto the scene. The stream prints six significant digits: 12.34567
      // becomes 12.3457, an error of up to 0.05 mm between 10 and 100 m, hence the bound of 1e-4
      // on cloud_p99_m.
      const Eigen::Vector3d q = T * p.position.cast<double>();
      cloud << q.x() << ' ' << q.y() << ' ' << q.z() << '\n';
    }
  }
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--truth", (dir / "truth.txt").string(), "--result",
                                         (dir / "result.txt").string(), "--cloud", (dir / "cloud.txt").string(),
                                         "--seed", "5"};
  ASSERT_EQ(runMetricsCommand(args, out, err), 0) << err.str();
  const auto m = parseFigures(out.str());
  EXPECT_EQ(m.at("poses_matched"), truth.size());
  EXPECT_LT(m.at("ate_rmse_m"), 1e-4);
  EXPECT_NEAR(m.at("alignment_rotation_deg"), 1.0, 1e-4);
  EXPECT_NEAR(m.at("alignment_translation_m"), 0.1, 1e-4);
  EXPECT_GT(m.at("ate_unaligned_rmse_m"), 0.1);
  EXPECT_LT(m.at("rpe_translation_rmse_m"), 1e-4);
  EXPECT_LT(m.at("cloud_p99_m"), 1e-4);
  // Without the alignment the cloud is 10 cm and 1 degree off.
  std::ostringstream out2;
  auto noAlign = args;
  noAlign.push_back("--no-align-cloud");
  ASSERT_EQ(runMetricsCommand(noAlign, out2, err), 0);
  // T turns about the vertical and shifts along x, so points on a level floor slide within it and
  // keep a distance of zero. That is why the test asks for an upper percentile and a modest bound,
  // not for the full displacement.
  EXPECT_GT(parseFigures(out2.str()).at("cloud_p90_m"), 0.01);

  struct Bad {
    std::vector<std::string> args;
    int code;
  };
  // Code 2 stands for a command line that cannot be used (a missing --result, a negative segment,
  // an unknown preset or option), code 1 for a file that cannot be read.
  const Bad bad[] = {
      {{"--truth", (dir / "truth.txt").string()}, 2},
      {{"--truth", (dir / "truth.txt").string(), "--result", (dir / "none.txt").string()}, 1},
      {{"--truth", (dir / "truth.txt").string(), "--result", (dir / "result.txt").string(), "--segment", "-1"}, 2},
      {{"--truth", (dir / "truth.txt").string(), "--result", (dir / "result.txt").string(), "--cloud",
        (dir / "cloud.txt").string(), "--preset", "moon"},
       2},
      {{"--bogus"}, 2},
  };
  for (const Bad& b : bad) {
    std::ostringstream o2, e2;
    EXPECT_EQ(runMetricsCommand(b.args, o2, e2), b.code) << b.args[0];
    EXPECT_FALSE(e2.str().empty());
  }
  fs::remove_all(dir);
}

// A run's trajectory text (base-time line, relative times in fixed notation
// with four decimals, LiDAR poses) made from the truth compares with the
// LiDAR-frame truth without error.
TEST(Metrics, RunTrajectoryTextAgainstLidarFrameTruth) {
  const fs::path dir = tempDir("runtext");
  const std::vector<Pose> lidar = lidarFramePoses(roomsTruth(10), SensorRig::standard(DeviceModel::M2, LidarType::XT16));
  const double epoch = 1700000000.0;
  ASSERT_TRUE(writeTrajectoryText(dir / "lidar_truth.txt", lidar, epoch));
  {
    std::ofstream run(dir / "run.trajectory.txt");
    // The format set here stays on the stream for the poses below. Four decimals round a
    // coordinate by at most 0.00005 m, so a position is off by at most 0.00005 * sqrt(3) =
    // 0.000087 m, just inside the 1e-4 asked for.
    run << std::fixed << std::setprecision(4) << epoch << "\n";
    for (const Pose& p : lidar)
      run << p.t_s << " " << p.position.x() << " " << p.position.y() << " " << p.position.z() << " "
          << p.orientation.x() << " " << p.orientation.y() << " " << p.orientation.z() << " " << p.orientation.w()
          << "\n";
  }
  std::ostringstream out, err;
  ASSERT_EQ(runMetricsCommand({"--truth", (dir / "lidar_truth.txt").string(), "--result",
                               (dir / "run.trajectory.txt").string()},
                              out, err),
            0)
      << err.str();
  const auto m = parseFigures(out.str());
  EXPECT_EQ(m.at("poses_matched"), lidar.size());
  EXPECT_LT(m.at("ate_rmse_m"), 1e-4);
  EXPECT_LT(m.at("ate_unaligned_rmse_m"), 1e-4);
  fs::remove_all(dir);
}

TEST(TruthFiles, LasCloudReadsAsThePcdOfTheSameCloud) {
  const fs::path dir = tempDir("las");
  SceneOptions so;
  const auto scene = Scene::create(so);
  std::vector<SurfacePoint> surface = scene->sampleSurfaces(0.5);
  ASSERT_TRUE(writeScenePcd(dir / "cloud.pcd", surface));
  {
    std::ofstream out(dir / "cloud.las", std::ios::binary);
    las::LasHeader h;
    h.point_data_format = 3;
    h.point_data_record_length = 34;
    h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.0001;
    // An x offset far from the data makes the test fail if the reader leaves offsets out. For x =
    // 2.5 m the record holds (2.5 - 1000) / 0.0001 = -9975000, and reading gives -9975000 * 0.0001
    // + 1000 = 2.5.
    h.x_offset = 1000.0;
    las::LasWriter w;
    ASSERT_TRUE(w.open(out, h)) << w.error();
    for (const SurfacePoint& sp : surface) {
      las::LasPoint p;
      p.X = static_cast<std::int32_t>(std::lround((sp.position.x() - 1000.0) / 0.0001));
      p.Y = static_cast<std::int32_t>(std::lround(sp.position.y() / 0.0001));
      p.Z = static_cast<std::int32_t>(std::lround(sp.position.z() / 0.0001));
      ASSERT_TRUE(w.writePoint(p));
    }
    ASSERT_TRUE(w.close()) << w.error();
  }
  std::string error;
  const auto from_pcd = readCloudPoints(dir / "cloud.pcd", &error);
  const auto from_las = readCloudPoints(dir / "cloud.las", &error);
  ASSERT_TRUE(from_pcd && from_las) << error;
  ASSERT_EQ(from_las->size(), from_pcd->size());
  for (std::size_t i = 0; i < from_las->size(); ++i)
    ASSERT_LE(((*from_las)[i] - (*from_pcd)[i]).cwiseAbs().maxCoeff(), 0.00005 + 1e-9) << i;
  std::ofstream(dir / "broken.las", std::ios::binary) << "LASF";
  EXPECT_FALSE(readCloudPoints(dir / "broken.las", &error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(dir);
}

TEST(Metrics, SweptVolumesOfMovingObjects) {
  MovingObject person;  // radius 0.3, 0 to 1.8 m, 4 m along x
  person.cylinder.centre = Eigen::Vector2d(0, 0);
  person.cylinder.radius_m = 0.3;
  person.cylinder.z0_m = 0.0;
  person.cylinder.z1_m = 1.8;
  person.velocity_m_s = Eigen::Vector3d(1, 0, 0);
  person.t0_s = 10.0;
  person.t1_s = 14.0;
  MovingObject cart = person;  // a 1 m cube, 2 m along y
  cart.is_cylinder = false;
  cart.box.centre = Eigen::Vector3d(0, 0, 0.5);
  cart.box.half_size = Eigen::Vector3d(0.5, 0.5, 0.5);
  cart.velocity_m_s = Eigen::Vector3d(0, 1, 0);
  cart.t1_s = 12.0;
  struct Case {
    const MovingObject* object;
    Eigen::Vector3d p;
    double distance;
  };
  // The person covers x = 0 to 4, so (2, 0.5) is 0.5 - 0.3 = 0.2 m beside the volume, and height
  // 2.0 is 0.2 m above its 1.8 m top. The cart's centre covers y = 0 to 2 and the cube reaches 0.5
  // m further, so y = 3 is 0.5 m away. A point inside has distance 0.
  const Case cases[] = {
      {&person, {2.0, 0.5, 1.0}, 0.2},
      {&person, {-0.5, 0.0, 1.0}, 0.2},
      {&person, {4.0, 0.0, 2.0}, 0.2},
      {&person, {1.0, 0.1, 0.5}, 0.0},
      {&cart, {0.0, 3.0, 0.5}, 0.5},
      {&cart, {0.7, 1.0, 0.5}, 0.2},
      {&cart, {0.0, 1.0, 1.5}, 0.5},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(distanceToSweptVolume(*c.object, c.p), c.distance, 1e-9) << c.p.transpose();

  // A wall at x = 5 and the person walking towards it: points on the wall
  // count as static, points left in the person's path as moving, and a point
  // both near the path's end and on the wall as static only.
  SceneBox wall;
  wall.centre = Eigen::Vector3d(5.1, 0, 1.5);
  wall.half_size = Eigen::Vector3d(0.1, 5, 1.5);
  wall.material = Material::Wall;
  MovingObject walker = person;
  walker.t1_s = 14.5;  // ends 0.2 m before the wall
  const Scene scene({wall}, {}, {walker}, {{0, 0}, {1, 0}, {1, 1}});
  // The wall's near face is at 5.1 - 0.1 = 5.0 m and the walker's volume ends at 4.5 + 0.3 = 4.8
  // m. The point at x = 4.9 is thus 0.1 m from both, and (2, 2) is 1.7 m from the path; neither
  // enters the counts below.
  const std::vector<Eigen::Vector3d> points = {
      {5.0, 1.0, 1.0}, {5.0, -2.0, 0.5}, {1.0, 0.2, 1.0}, {2.0, -0.35, 0.3}, {4.9, 0.0, 1.0}, {2.0, 2.0, 1.0}};
  const MovingObjectResult r = movingObjectFigure(scene, points);
  EXPECT_EQ(r.static_points_5cm, 2u);  // the two on the wall
  EXPECT_EQ(r.moving_points, 2u);      // (1, 0.2) inside the path, (2, -0.35) 5 cm beside it
}

}  // namespace
}  // namespace ql::survey
