// The removal of moving objects through the cloud facade: pose rows and
// their matrices (scipy as the oracle), refusals, scans per frame key, the
// debug lines and progress, the region variant, and time keys on maps whose
// points carry their frame's time.
#include "SceneControlMessageCapture.h"
#include "ql_test/PythonOracle.h"
#include "scenecontrol/GpsTimeKey.h"
#include "scenecontrol/RemovertPoseRows.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using KT::SceneControl::PointCloudControl;

// A wall 10 m ahead of the sensor, seen in every frame from the same place:
// frame k holds `perFrame` points stamped with time times[k] (as the field
// with the given shift stores it). Nothing moves, so every point is static.
struct RemovertMap {
  std::vector<double> times;
  int perFrame = 20;
  double timeShift = 0.0;
  CCVector3d globalShift;
  bool withTime = true;

  std::unique_ptr<vkPointCloud> build() const {
    vkhost_testkit::CloudBuilder b;
    std::vector<float> stamps, intensity;
    for (std::size_t k = 0; k < times.size(); ++k)
      for (int j = 0; j < perFrame; ++j) {
        b.point(10.0f, 0.05f * j - 0.5f, 0.01f * static_cast<float>(k));
        stamps.push_back(static_cast<float>(times[k] - timeShift));
        intensity.push_back(static_cast<float>(j));
      }
    if (withTime)
      b.field("GpsTime", stamps, timeShift);
    b.field("Intensity", intensity);
    b.globalShift(globalShift.x, globalShift.y, globalShift.z);
    return b.build();
  }
};

std::vector<std::vector<double>> removertRows(const std::vector<double>& times, double x = 0.0) {
  std::vector<std::vector<double>> rows;
  for (double t : times)
    rows.push_back({t, x, 0.0, 0.0, 0.0, 0.0, 0.0});
  return rows;
}

struct RemovertOutputs {
  vkPointCloud* kept = nullptr;
  vkPointCloud* moving = nullptr;
  ~RemovertOutputs() {
    delete kept;
    delete moving;
  }
  unsigned total() const { return (kept ? kept->size() : 0) + (moving ? moving->size() : 0); }
};

TEST(RemovertDynamics, PoseMatrixIsZyxEulerWithTheShiftAndItsInverse) {
  const std::vector<std::vector<double>> local{{1.0, 10.0, -4.0, 2.5, 0.3, -0.7, 2.9},
                                               {2.0, 0.0, 0.0, 0.0, -3.0, 1.4, -0.2},
                                               {3.0, 5.0, 6.0, 7.0, 0.0, 1.5707963267948966, 1.0}};
  // The same rows in geo-referenced coordinates, on a map whose shift
  // brings them back near the origin.
  const Eigen::Vector3d shift(-500000.0, -4000000.0, -100.0);
  std::vector<std::vector<double>> geo = local;
  for (auto& r : geo)
    for (int i = 0; i < 3; ++i)
      r[1 + i] -= shift[i];
  ql_test::PythonOracle oracle;
  {
    std::ofstream in(oracle.path("rows.txt"));
    in.precision(17);
    for (const auto& r : local)
      in << r[4] << ' ' << r[5] << ' ' << r[6] << '\n';
  }
  ASSERT_EQ(oracle.run("import numpy as np\n"
                       "from scipy.spatial.transform import Rotation\n"
                       "r = np.loadtxt('rows.txt', ndmin=2)\n"
                       "m = [Rotation.from_euler('ZYX', [y, p, x]).as_matrix().ravel() for x, p, y in r]\n"
                       "np.savetxt('m.txt', np.array(m), fmt='%.17g')\n"),
            0)
      << oracle.log();
  for (bool shifted : {false, true}) {
    SCOPED_TRACE(shifted);
    const auto& rows = shifted ? geo : local;
    const auto made = KT::SceneControl::removertPoseRows(rows, shifted, shift, 0.0);
    ASSERT_EQ(made.size(), rows.size());
    std::ifstream m(oracle.path("m.txt"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          double v = 0.0;
          m >> v;
          EXPECT_NEAR(made[i].pose(r, c), v, 1e-12) << i << ' ' << r << ' ' << c;
        }
      for (int r = 0; r < 3; ++r)
        EXPECT_EQ(made[i].pose(r, 3), rows[i][1 + r] + (shifted ? shift[r] : 0.0));
      EXPECT_EQ(made[i].pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
      EXPECT_LT((made[i].inverse * made[i].pose - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
      EXPECT_EQ(made[i].frameKey, static_cast<int>(rows[i][0] * 100));
    }
  }
}

TEST(RemovertDynamics, RefusalsAndRowLengths) {
  const RemovertMap three{{0.1, 0.2, 0.3}};
  const RemovertMap two{{0.1, 0.2}};
  RemovertMap untimed = three;
  untimed.withTime = false;
  auto padded = [](std::vector<std::vector<double>> rows) {
    rows.push_back({0.4, 0, 0, 0, 0, 0});
    rows.push_back({0.5, 0, 0, 0, 0, 0, 0, 0});
    return rows;
  };
  struct Case {
    const char* name;
    const RemovertMap* map;  // null: a facade without a cloud
    std::vector<std::vector<double>> rows;
    int whole;        // callRemovertDynamics
    int region;       // callRemovertDynamicsRegion with the map itself as region
    unsigned points;  // points out of the whole-map call
  };
  const std::vector<Case> cases{
      {"three rows", &three, removertRows({0.1, 0.2, 0.3}), 0, 0, 60},
      {"6 and 8 values are ignored", &three, padded(removertRows({0.1, 0.2, 0.3})), 0, 0, 60},
      {"two usable rows", &two, padded(removertRows({0.1, 0.2})), -1, 0, 0},
      {"no usable row", &three, padded({}), -1, -1, 0},
      {"empty list", &three, {}, -1, -1, 0},
      {"no GpsTime", &untimed, removertRows({0.1, 0.2, 0.3}), -2, -2, 0},
      {"no cloud", nullptr, removertRows({0.1, 0.2, 0.3}), -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vkPointCloud> map = c.map ? c.map->build() : nullptr;
    PointCloudControl control(map.get());
    RemovertOutputs whole, region;
    EXPECT_EQ(control.callRemovertDynamics(c.rows, &whole.kept, &whole.moving, 10, nullptr), c.whole);
    EXPECT_EQ(whole.total(), c.points);
    EXPECT_EQ(whole.kept != nullptr, c.whole == 0);
    EXPECT_EQ(control.callRemovertDynamicsRegion(c.rows, map.get(), &region.kept, &region.moving), c.region);
    if (c.region == 0)
      EXPECT_EQ(region.total(), map->size()) << "the region variant processes what it has";
  }

  // The region's own refusals, in their order: a null region, then a region
  // without "GpsTime".
  auto map = three.build();
  auto regionWithoutTime = untimed.build();
  PointCloudControl control(map.get());
  RemovertOutputs out;
  EXPECT_EQ(control.callRemovertDynamicsRegion(removertRows({0.1, 0.2, 0.3}), nullptr, &out.kept, &out.moving), -1);
  EXPECT_EQ(control.callRemovertDynamicsRegion(removertRows({0.1, 0.2, 0.3}), regionWithoutTime.get(), &out.kept,
                                               &out.moving),
            -2);
  EXPECT_EQ(control.callRemovertDynamicsRegion({}, regionWithoutTime.get(), &out.kept, &out.moving), -2);
  EXPECT_EQ(out.total(), 0u);
}

TEST(RemovertDynamics, TwoRowsOfOneKeyMakeTwoScansAndAKeyWithoutPointsIsANullScan) {
  // Rows 0 and 1 share the key 10 (with different poses): its points go in
  // twice, each scan moved back by its own pose. The row at 0.25 s has no
  // points in its slot.
  const RemovertMap map{{0.1, 0.2, 0.3}};
  auto cloud = map.build();
  PointCloudControl control(cloud.get());
  auto rows = removertRows({0.1, 0.1, 0.2, 0.25, 0.3});
  rows[1][1] = 1.5;
  rows[1][6] = 0.4;
  scenecontrol_test::QtMessageCapture capture;
  RemovertOutputs out;
  ASSERT_EQ(control.callRemovertDynamics(rows, &out.kept, &out.moving, 10, nullptr), 0);
  EXPECT_EQ(out.total(), 80u);
  unsigned first = 0;
  const vkScalarField* time = out.kept->getScalarField(out.kept->getScalarFieldIndexByName("GpsTime"));
  ASSERT_TRUE(time);
  for (unsigned i = 0; i < out.kept->size(); ++i)
    if (time->getValue(i) == 0.1f) {
      ++first;
      EXPECT_NEAR(out.kept->getPoint(i)->x, 10.0f, 1e-5f) << "moved back into the map by its own pose";
    }
  EXPECT_EQ(first, 40u);
  std::vector<QString> nulls;
  for (const auto& e : capture.entries())
    if (e.text.startsWith("removert null scan ,i:"))
      nulls.push_back(e.text);
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0], "removert null scan ,i: 3 , key: 25");
}

TEST(RemovertDynamics, DebugLinesProgressAndCancel) {
  const RemovertMap map{{0.1, 0.2, 0.3, 0.4}};
  auto cloud = map.build();
  PointCloudControl control(cloud.get());
  {
    scenecontrol_test::QtMessageCapture capture;
    vkhost_testkit::RecordingProgress progress;
    RemovertOutputs out;
    ASSERT_EQ(control.callRemovertDynamics(removertRows(map.times), &out.kept, &out.moving, 10, &progress), 0);
    const std::vector<QString> expected{"start removert dynamics!",
                                        "gpsTime2PointMap size  4",
                                        "gpstimeVec size  4",
                                        "start removert dynamics 2!",
                                        "cloudKeyFrames size  4",
                                        "sequence_scan_poses size  4",
                                        "sequence_scan_inverse_poses size  4",
                                        "start removert dynamics 3!",
                                        "reMovert cost time",
                                        "start removert dynamics 4!"};
    ASSERT_EQ(capture.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(capture.entries()[i].text.startsWith(expected[i])) << capture.entries()[i].text.toStdString();
    const QString timing = capture.entries()[8].text;
    EXPECT_TRUE(timing.contains(QString::fromUtf8(" \xEF\xBC\x9A ")) && timing.endsWith(" min")) << timing.toStdString();
    // 0, the frame steps up to 10 %, then the removal from 10 to 100 %.
    const std::vector<float> percents{0.0f, 2.5f, 5.0f, 7.5f, 10.0f, 32.5f, 55.0f, 77.5f, 100.0f};
    EXPECT_EQ(progress.percents(), percents);
    EXPECT_EQ(progress.starts(), 1u);
  }
  {
    vkhost_testkit::RecordingProgress cancelling(1);
    vkPointCloud sentinel;
    RemovertOutputs out;
    out.kept = out.moving = &sentinel;
    EXPECT_EQ(control.callRemovertDynamics(removertRows(map.times), &out.kept, &out.moving, 10, &cancelling), -3);
    EXPECT_EQ(out.kept, &sentinel);
    EXPECT_EQ(out.moving, &sentinel);
    EXPECT_EQ(cancelling.queries(), 1u);
    out.kept = out.moving = nullptr;
  }
}

TEST(RemovertDynamics, RegionTakesTheScansItsTimesTouch) {
  const RemovertMap map{{0.1, 0.2, 0.3, 0.4, 0.5}};
  auto cloud = map.build();
  // A region cut from frames 0.2 and 0.4 (two points each).
  auto region = vkhost_testkit::CloudBuilder()
                    .points({{10, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, 0}})
                    .field("GpsTime", {0.2f, 0.2f, 0.4f, 0.4f})
                    .build();
  PointCloudControl control(cloud.get());
  scenecontrol_test::QtMessageCapture capture;
  RemovertOutputs out;
  ASSERT_EQ(control.callRemovertDynamicsRegion(removertRows(map.times), region.get(), &out.kept, &out.moving), 0);
  EXPECT_EQ(out.total(), 40u);
  EXPECT_EQ(capture.entries().size(), 0u) << "no progress, timing or step lines";

  // A region timed outside every frame gives no scan and no result: still 0,
  // with the outputs untouched.
  auto outside = vkhost_testkit::CloudBuilder().point(10, 0, 0).field("GpsTime", {9.0f}).build();
  RemovertOutputs none;
  EXPECT_EQ(control.callRemovertDynamicsRegion(removertRows(map.times), outside.get(), &none.kept, &none.moving), 0);
  EXPECT_EQ(none.kept, nullptr);
  EXPECT_EQ(none.moving, nullptr);
}

// The shared key function on both sides: with each point stamped with its
// frame's time (also under a whole-second shift of the field), every pose
// row finds its frame's points, and nothing is left over.
TEST(RemovertDynamics, FramesStampedWithTheirPoseTimeAllFindTheirScan) {
  std::vector<double> times;
  for (int k = 0; k < 60; ++k)
    times.push_back(0.1 * k);
  for (double timeShift : {0.0, 1000.0}) {
    SCOPED_TRACE(timeShift);
    RemovertMap map{times, 3, timeShift};
    auto cloud = map.build();
    PointCloudControl control(cloud.get());
    scenecontrol_test::QtMessageCapture capture;
    RemovertOutputs out;
    ASSERT_EQ(control.callRemovertDynamics(removertRows(times), &out.kept, &out.moving, 10, nullptr), 0);
    for (const auto& e : capture.entries())
      EXPECT_FALSE(e.text.startsWith("removert null scan")) << e.text.toStdString();
    EXPECT_EQ(out.total(), cloud->size());
    EXPECT_EQ(out.kept->getScalarField(out.kept->getScalarFieldIndexByName("GpsTime"))->getGlobalShift(), timeShift);

    // The mixed rules (a pose key of the double time, a point key of the
    // stored float) send many frames to the pose before theirs.
    const vkScalarField* f = cloud->getScalarField(cloud->getScalarFieldIndexByName("GpsTime"));
    int disagree = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
      const int poseKey = static_cast<int>(times[k] * 100.0);
      const int pointKey = static_cast<int>((static_cast<double>(f->getValue(3 * k)) + timeShift) * 100.0);
      disagree += poseKey != pointKey;
    }
    EXPECT_GT(disagree, 10);
  }
}

// A region cut from a map whose points carry their frame's time, stored
// under a whole-second shift of its own (as a reader gives the region's
// first second): each of its points still finds its own frame, not the one
// before, so the outputs hold exactly the region frames' points.
TEST(RemovertDynamics, RegionWithATimeShiftOfItsOwnTakesItsPointsFrames) {
  std::vector<double> times;
  for (int k = 0; k < 60; ++k)
    times.push_back(0.1 * k);
  const RemovertMap map{times, 3};
  auto cloud = map.build();
  PointCloudControl control(cloud.get());
  for (int first : {20, 31}) {
    SCOPED_TRACE(first);
    const double regionShift = std::floor(times[static_cast<std::size_t>(first)]);
    std::vector<float> stamps;
    std::vector<CCVector3> points;
    for (std::size_t k = static_cast<std::size_t>(first); k < times.size(); ++k) {
      stamps.push_back(static_cast<float>(times[k] - regionShift));
      points.emplace_back(10.0f, 0.0f, 0.0f);
    }
    auto region = vkhost_testkit::CloudBuilder().points(points).field("GpsTime", stamps, regionShift).build();
    RemovertOutputs out;
    ASSERT_EQ(control.callRemovertDynamicsRegion(removertRows(times), region.get(), &out.kept, &out.moving), 0);
    ASSERT_NE(out.kept, nullptr);
    EXPECT_EQ(out.total(), 3u * static_cast<unsigned>(times.size() - static_cast<std::size_t>(first)));
    // Every output point is of a region frame: its time is one of the
    // region's times.
    for (vkPointCloud* c : {out.kept, out.moving}) {
      if (!c || c->size() == 0)
        continue;
      const vkScalarField* f = c->getScalarField(c->getScalarFieldIndexByName("GpsTime"));
      ASSERT_NE(f, nullptr);
      for (unsigned i = 0; i < c->size(); ++i)
        EXPECT_GE(static_cast<double>(f->getValue(i)) + f->getGlobalShift(), times[static_cast<std::size_t>(first)] - 1e-4);
    }
  }
}

TEST(RemovertDynamics, ShiftedMapOutputsCarryBothShifts) {
  RemovertMap map{{0.1, 0.2, 0.3}, 20, 100.0, CCVector3d(-500000.0, -4000000.0, -100.0)};
  auto cloud = map.build();
  PointCloudControl control(cloud.get());
  // Pose rows are global; with the shift they put the sensor at the stored
  // origin, 10 m before the wall.
  auto rows = removertRows(map.times, 500000.0);
  for (auto& r : rows) {
    r[2] = 4000000.0;
    r[3] = 100.0;
  }
  RemovertOutputs out;
  ASSERT_EQ(control.callRemovertDynamics(rows, &out.kept, &out.moving, 10, nullptr), 0);
  for (vkPointCloud* c : {out.kept, out.moving}) {
    EXPECT_EQ(c->getGlobalShift().x, -500000.0);
    EXPECT_EQ(c->getGlobalShift().y, -4000000.0);
    EXPECT_EQ(c->getGlobalShift().z, -100.0);
  }
  EXPECT_EQ(out.kept->getScalarField(out.kept->getScalarFieldIndexByName("GpsTime"))->getGlobalShift(), 100.0);
  EXPECT_EQ(out.kept->size(), cloud->size());
  for (unsigned i = 0; i < out.kept->size(); ++i)
    EXPECT_NEAR(out.kept->getPoint(i)->x, 10.0f, 1e-4f);
}

}  // namespace
