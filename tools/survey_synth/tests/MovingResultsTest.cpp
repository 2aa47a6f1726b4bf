// Synthetic SLAM results with the scene's moving objects: class 18 on the
// points of moving objects (checked with the scene's own query at the frame
// time), the pose rows against the container (scipy's Euler angles), the
// trajectory cloud, the removal metrics on the truth split, and the same
// bytes with one and four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "las/LasReader.h"
#include "ql_test/PythonOracle.h"
#include "survey_synth/LabelMetrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Scene.h"

namespace {

namespace fs = std::filesystem;
namespace sv = ql::survey;

// A point of a LAS file with the scale and offset applied, still in the file's own frame. t counts
// from the data set's base time.
struct MovingPoint {
  Eigen::Vector3d p;
  double t = 0.0;
  int cls = 0;
};

// A failed open is reported with EXPECT, because ASSERT returns without a value and cannot be used
// in a function that returns one.
std::vector<MovingPoint> readMovingLas(const std::string& path) {
  std::vector<MovingPoint> pts;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  ql::las::LasReader r;
  EXPECT_TRUE(r.open(in)) << r.error();
  const auto& h = r.header();
  ql::las::LasPoint p;
  // LAS stores coordinates as integers. With a scale of 0.001 and an offset of 10, a stored 1234
  // is 11.234 m.
  while (r.readPoint(p))
    pts.push_back({Eigen::Vector3d(p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                                   p.Z * h.z_scale_factor + h.z_offset),
                   p.gps_time, p.classification});
  return pts;
}

// Each line gives a row, even an empty one, and a row ends at the first token that is no number.
// Callers check the row length or the number of rows before they index.
std::vector<std::vector<double>> readRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(fs::u8path(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// The two spans meet at 12 s and end at 20 s, which is also the duration the first test gives its
// own scene. Tests that need one data set replace the spans.
sv::ResultsOptions movingOptions(const survey_test::TestFolder& dir, const std::string& sub) {
  sv::ResultsOptions o;
  o.output_dir = dir.str(sub);
  o.moving = true;
  o.spans = {{0.0, 12.0}, {12.0, 20.0}};
  o.points_per_frame = 400;
  return o;
}

// Builds the scene a second time from the same preset and seed and asks it where the moving
// objects were at each point's time. The labels in the files are thus checked against geometry and
// not against the generator's own bookkeeping.
TEST(MovingResults, MovingPointsLieOnTheObjectsAtTheirFrameTime) {
  const survey_test::TestFolder dir;
  const sv::ResultsOptions o = movingOptions(dir, "run");
  sv::ResultsSummary s;
  std::string error;
  ASSERT_TRUE(sv::generateResults(o, &s, &error)) << error;
  sv::SceneOptions so;
  so.preset = o.preset;
  so.seed = o.seed;
  so.moving_objects = true;
  // The end of the last span. Preset, seed and duration have to agree with the generator's scene,
  // or the distances below would refer to other objects.
  so.duration_s = 20.0;
  const auto scene = sv::Scene::create(so);
  ASSERT_TRUE(scene);
  std::size_t moving = 0;
  for (const sv::DataSetResult& d : s.sets) {
    SCOPED_TRACE(d.las_path);
    std::string why;
    const auto f = sv::readTransformText(fs::u8path(d.frame_to_output_path), &why);
    ASSERT_TRUE(f) << why;
    // Applied from right to left: first from the data set's frame to the common output frame, then
    // from there into the scene.
    const Eigen::Isometry3d to_scene = s.output_to_scene * *f;
    // Looked up by exact value, so the times in poses.txt have to be written with enough digits to
    // give the same double as the LAS file's GPS time.
    std::set<double> pose_times;
    for (const auto& row : readRows(d.poses_path)) {
      ASSERT_EQ(row.size(), 7u);
      pose_times.insert(row[0]);
    }
    // The set drops duplicates, so this also shows that no two frames share a time.
    EXPECT_EQ(pose_times.size(), d.frames);
    std::size_t here = 0, off_frame = 0, off_object = 0, on_object_unlabelled = 0;
    // Scene time of the data set's zero. If base_time is the epoch plus 12 s, a point with t = 0.5
    // is looked up at 12.5 s.
    const double start = static_cast<double>(d.base_time) - static_cast<double>(o.epoch_s);
    for (const MovingPoint& p : readMovingLas(d.las_path)) {
      if (!pose_times.count(p.t)) ++off_frame;
      const double dist = scene->distanceToMovingObjects(to_scene * p.p, start + p.t);
      if (p.cls == 18) {
        ++here;
        // Range noise 5 mm along the ray, the file's 1 mm grid.
        if (dist > 0.03) ++off_object;
      } else {
        EXPECT_EQ(p.cls, 0);
        // An unlabelled point close to a moving object is no mistake when it lies on another
        // surface there. At 0.02 m from the object and 0.01 m from a surface it is not counted; at
        // 0.02 m and 0.4 m it is.
        if (dist < 0.03 && scene->distanceToSurface(to_scene * p.p) > 0.05) ++on_object_unlabelled;
      }
    }
    EXPECT_EQ(off_frame, 0u) << "every GPS time is a time of poses.txt";
    EXPECT_EQ(off_object, 0u);
    EXPECT_EQ(on_object_unlabelled, 0u);
    // The count in the summary has to agree with the labels in the file.
    EXPECT_EQ(here, d.moving_points);
    moving += here;

    // The trajectory cloud: a point per frame at the pose, stamped with its time.
    const auto rows = readRows(d.poses_path);
    const auto traj = readMovingLas(d.trajectory_las_path);
    ASSERT_EQ(traj.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(traj[k].t, rows[k][0]);
      // On a 1 mm grid rounding shifts each axis by at most 0.5 mm, which is 0.87 mm in space and
      // just within the limit.
      EXPECT_LT((traj[k].p - Eigen::Vector3d(rows[k][1], rows[k][2], rows[k][3])).norm(), 1e-3);
    }
  }
  // Without any moving points the checks on class 18 above would pass without testing anything.
  EXPECT_GT(moving, 20u) << "the span must show the moving objects";
}

// Compares the Euler angles in poses.txt with the quaternions in the container through a separate
// implementation. Only the poses matter, so a short span and few points per frame keep it quick.
TEST(MovingResults, PoseRowsGiveTheContainerQuaternionThroughScipy) {
  const survey_test::TestFolder dir;
  sv::ResultsOptions o = movingOptions(dir, "run");
  o.spans = {{3.0, 9.0}};
  o.points_per_frame = 20;
  sv::ResultsSummary s;
  std::string error;
  ASSERT_TRUE(sv::generateResults(o, &s, &error)) << error;
  const sv::DataSetResult& d = s.sets.at(0);
  const auto poses = sv::readContainerTrajectory(fs::u8path(d.qldata_path), &error);
  ASSERT_TRUE(poses) << error;
  ql_test::PythonOracle py;
  {
    std::ofstream q(py.path("container.txt"));
    // 17 digits carry a double through text unchanged; fewer would use up the 1e-12 limit in the
    // script.
    q.precision(17);
    for (const sv::Pose& p : *poses)
      q << p.t_s - static_cast<double>(d.base_time) << " " << p.position.transpose() << " " << p.orientation.x() << " "
        << p.orientation.y() << " " << p.orientation.z() << " " << p.orientation.w() << "\n";
  }
  // The script opens both files by bare name, so they have to lie in the oracle's folder.
  fs::copy_file(fs::u8path(d.poses_path), py.path("poses.txt"));
  // Upper case 'ZYX' means rotations about the moving axes, yaw first, hence columns 6, 5, 4.
  // scipy returns x, y, z, w, the order container.txt was written in. As q and -q are the same
  // rotation, the smaller of the two differences counts. A failed assert ends the script with a
  // nonzero code.
  ASSERT_EQ(py.run(R"PY(
import numpy as np
from scipy.spatial.transform import Rotation
rows = np.loadtxt('poses.txt', ndmin=2)
cont = np.loadtxt('container.txt', ndmin=2)
assert rows.shape == (len(cont), 7), (rows.shape, cont.shape)
q = Rotation.from_euler('ZYX', np.stack([rows[:, 6], rows[:, 5], rows[:, 4]], axis=1)).as_quat()
c = cont[:, 4:8]
err = np.minimum(np.abs(q - c).max(axis=1), np.abs(q + c).max(axis=1)).max()
assert err < 1e-12, err
assert np.abs(rows[:, 1:4] - cont[:, 1:4]).max() < 1e-5
assert np.abs(rows[:, 0] - cont[:, 0]).max() < 1e-6
print('rows', len(rows), 'largest quaternion difference', err)
)PY"),
            0)
      << py.log();
}

// Splits a map by its own labels and hands it back to the removal metrics as if a removal had
// produced it, so the right figures are known in advance. The other cases add a known number of
// mistakes.
TEST(MovingResults, RemovalMetricsOfTheTruthSplitAreFull) {
  const survey_test::TestFolder dir;
  sv::ResultsOptions o = movingOptions(dir, "run");
  o.spans = {{0.0, 20.0}};
  sv::ResultsSummary s;
  std::string error;
  ASSERT_TRUE(sv::generateResults(o, &s, &error)) << error;
  const std::string map = s.sets.at(0).las_path;
  const auto pts = readMovingLas(map);
  // The split as text clouds, with one point moved from each side to the
  // other in the second case, and a point left out and one made up in the
  // third.
  struct Case {
    // swap, drop and invent are used as flags and also as the counts expected in the report. A
    // null share is not checked, because its value depends on the number of points.
    const char* name;
    int swap, drop, invent;
    const char* dynamic_share;
    const char* static_share;
  };
  const std::size_t n_moving = s.sets[0].moving_points;
  ASSERT_GT(n_moving, 0u);
  for (const Case& c : {Case{"split", 0, 0, 0, "100.000", "100.000"}, Case{"swapped", 1, 0, 0, nullptr, nullptr},
                        Case{"lossy", 0, 1, 1, "100.000", nullptr}}) {
    SCOPED_TRACE(c.name);
    std::ofstream st(dir.path() / (std::string(c.name) + "_static.txt")), dy(dir.path() / (std::string(c.name) + "_dynamic.txt"));
    st.precision(17);
    dy.precision(17);
    bool swapped_static = false, swapped_dynamic = false, dropped = false;
    for (const MovingPoint& p : pts) {
      bool to_dynamic = p.cls == 18;
      // The first moving point goes to the static cloud and the first other point to the dynamic
      // one. The else keeps a point that was just moved from being moved straight back.
      if (c.swap && to_dynamic && !swapped_dynamic) {
        swapped_dynamic = true;
        to_dynamic = false;
      } else if (c.swap && !to_dynamic && !swapped_static) {
        swapped_static = true;
        to_dynamic = true;
      }
      // Takes the first point bound for the static cloud and writes it to neither file, so the
      // dynamic share stays at 100.
      if (c.drop && !to_dynamic && !dropped) {
        dropped = true;
        continue;
      }
      (to_dynamic ? dy : st) << p.p.x() << " " << p.p.y() << " " << p.p.z() << "\n";
    }
    // Placed where no point of the map lies, so it cannot be matched and has to be reported as
    // invented.
    if (c.invent) st << "1000 1000 1000\n";
    // Closing writes out the buffers; the command below opens these files by name.
    st.close();
    dy.close();
    std::ostringstream out, err;
    ASSERT_EQ(sv::runRemovalMetricsCommand({"--truth", map, "--static", (dir.path() / (std::string(c.name) + "_static.txt")).u8string(),
                                            "--dynamic", (dir.path() / (std::string(c.name) + "_dynamic.txt")).u8string()},
                                           out, err),
              0)
        << err.str();
    const std::string text = out.str();
    // Returns the text between "key: " and the end of the line. For "lost: 1" at the start of the
    // report it takes 7 - 0 - 4 - 2 = 1 character from position 6. Shares are compared as text, so
    // their three decimals are checked as well.
    auto value = [&](const std::string& key) {
      const auto at = text.find(key + ": ");
      EXPECT_NE(at, std::string::npos) << key << "\n"
                                       << text;
      return at == std::string::npos ? std::string() : text.substr(at + key.size() + 2, text.find('\n', at) - at - key.size() - 2);
    };
    if (c.dynamic_share) EXPECT_EQ(value("moving_in_dynamic_percent"), c.dynamic_share);
    if (c.static_share) EXPECT_EQ(value("static_in_static_percent"), c.static_share);
    EXPECT_EQ(value("moving_in_static"), std::to_string(c.swap));
    EXPECT_EQ(value("static_in_dynamic"), std::to_string(c.swap));
    EXPECT_EQ(value("lost"), std::to_string(c.drop));
    EXPECT_EQ(value("invented"), std::to_string(c.invent));
    EXPECT_EQ(value("truth_moving_points"), std::to_string(n_moving));
  }
}

// Runs the same options with one and four threads into separate folders and compares all files,
// then checks what is absent once the moving objects are switched off.
TEST(MovingResults, SameBytesWithOneAndFourThreadsAndNoExtrasWithoutMoving) {
  const survey_test::TestFolder dir;
  std::map<std::string, std::string> bytes[2];
  for (int k = 0; k < 2; ++k) {
    sv::ResultsOptions o = movingOptions(dir, k ? "four" : "one");
    o.spans = {{4.0, 8.0}};
    o.points_per_frame = 100;
    o.threads = k ? 4 : 1;
    std::string error;
    ASSERT_TRUE(sv::generateResults(o, nullptr, &error)) << error;
    // Names are taken relative to each run's folder, so that "one" and "four" do not make the maps
    // differ.
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(o.output_dir)))
      if (e.is_regular_file()) bytes[k][fs::relative(e.path(), fs::u8path(o.output_dir)).string()] = survey_test::readBytes(e.path());
  }
  EXPECT_EQ(bytes[0].size(), 1u + 6u);  // output_to_scene; map, container, truth, transform, poses, trajectory
  EXPECT_TRUE(bytes[0] == bytes[1]);
  // Without moving objects neither the pose rows nor the trajectory cloud
  // are written, and no point is of class 18.
  sv::ResultsOptions plain = movingOptions(dir, "plain");
  plain.moving = false;
  plain.spans = {{4.0, 8.0}};
  plain.points_per_frame = 100;
  sv::ResultsSummary s;
  ASSERT_TRUE(sv::generateResults(plain, &s, nullptr));
  EXPECT_TRUE(s.sets[0].poses_path.empty());
  // Looks on disk as well, since an empty path in the summary alone would not show that no file
  // was written.
  EXPECT_FALSE(fs::exists(fs::u8path(s.sets[0].folder) / "set1.poses.txt"));
  for (const MovingPoint& p : readMovingLas(s.sets[0].las_path)) ASSERT_EQ(p.cls, 0);
}

}  // namespace
