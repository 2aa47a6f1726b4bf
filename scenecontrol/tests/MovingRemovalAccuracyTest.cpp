// The removal of moving objects on generated SLAM results with moving
// objects (rooms and street, and the rooms survey geo-referenced and loaded
// with a global shift), scored by the survey tool's removal metrics. The
// surveys come from the fixture that QL_SCENECONTROL_MOVING_DIR names.
#include "las/LasReader.h"
#include "ql_test/RunCommand.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KT::SceneControl::PointCloudControl;

// The pixel size handed to the removal, in hundredths of a degree. These
// surveys have 1500 returns a frame on rings 1 to 2 degrees apart; with 2
// degree pixels another scan's rays reach every moving point they pass, and
// the removal finds 91.7 % (rooms) and 92.4 % (street) of the moving points
// while keeping 99.7 % and 99.6 % of the static ones.
constexpr int kMovingSetting = 200;

fs::path movingSurveyDir() {
  const char* dir = std::getenv("QL_SCENECONTROL_MOVING_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// A LAS map as the host loads it: coordinates stored with the global shift
// (stored = global + shift), the GPS time stored as a float with its field
// shift, intensity and 8-bit colours.
std::unique_ptr<vkPointCloud> movingLoadLas(const fs::path& path, const CCVector3d& shift, double timeShift) {
  std::ifstream in(path, std::ios::binary);
  ql::las::LasReader reader;
  if (!in || !reader.open(in))
    return nullptr;
  const auto& h = reader.header();
  auto cloud = std::make_unique<vkPointCloud>("map");
  std::vector<float> times, intensity;
  RGBAColorsTableType colors;
  ql::las::LasPoint p;
  while (reader.readPoint(p)) {
    const double x = p.X * h.x_scale_factor + h.x_offset, y = p.Y * h.y_scale_factor + h.y_offset,
                 z = p.Z * h.z_scale_factor + h.z_offset;
    cloud->addPoint(CCVector3(static_cast<float>(x + shift.x), static_cast<float>(y + shift.y),
                              static_cast<float>(z + shift.z)));
    times.push_back(static_cast<float>(p.gps_time - timeShift));
    intensity.push_back(p.intensity);
    colors.emplace_back(p.rgb[0] >> 8, p.rgb[1] >> 8, p.rgb[2] >> 8, 255);
  }
  cloud->setGlobalShift(shift);
  const int t = cloud->addScalarField("GpsTime");
  const int i = cloud->addScalarField("Intensity");
  for (unsigned k = 0; k < cloud->size(); ++k) {
    cloud->getScalarField(t)->setValue(k, times[k]);
    cloud->getScalarField(i)->setValue(k, intensity[k]);
    cloud->setPointColor(k, colors[k]);
  }
  cloud->getScalarField(t)->setGlobalShift(timeShift);
  return cloud;
}

std::vector<std::vector<double>> movingPoseRows(const fs::path& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> v;
    double x;
    while (s >> x)
      v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// The global coordinates of a cloud, one "x y z" line per point.
bool movingWriteGlobal(const vkPointCloud& c, const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    return false;
  for (unsigned i = 0; i < c.size(); ++i) {
    const CCVector3d g = c.toGlobal3d(*c.getPoint(i));
    std::fprintf(f, "%.4f %.4f %.4f\n", g.x, g.y, g.z);
  }
  return std::fclose(f) == 0;
}

struct MovingScore {
  double movingInDynamic = 0.0;
  double staticInStatic = 0.0;
};

// Runs the removal on a data set and scores it against the map itself.
MovingScore movingScore(const std::string& survey, const CCVector3d& shift, double timeShift) {
  const fs::path set = movingSurveyDir() / survey / "set1";
  auto map = movingLoadLas(set / "set1.las", shift, timeShift);
  EXPECT_TRUE(map && map->size() > 1000) << set;
  if (!map)
    return {};
  PointCloudControl control(map.get());
  vkPointCloud* kept = nullptr;
  vkPointCloud* moving = nullptr;
  EXPECT_EQ(control.callRemovertDynamics(movingPoseRows(set / "set1.poses.txt"), &kept, &moving, kMovingSetting,
                                         nullptr),
            0);
  std::unique_ptr<vkPointCloud> keptOwner(kept), movingOwner(moving);
  if (!kept || !moving)
    return {};
  for (vkPointCloud* c : {kept, moving}) {
    EXPECT_EQ(c->getGlobalShift().x, shift.x);
    EXPECT_EQ(c->getGlobalShift().y, shift.y);
    EXPECT_EQ(c->getGlobalShift().z, shift.z);
    const vkScalarField* t = c->getScalarField(c->getScalarFieldIndexByName("GpsTime"));
    EXPECT_TRUE(t && t->getGlobalShift() == timeShift);
  }
  const fs::path work = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / ("moving_" + survey);
  fs::create_directories(work);
  EXPECT_TRUE(movingWriteGlobal(*kept, work / "static.txt"));
  EXPECT_TRUE(movingWriteGlobal(*moving, work / "dynamic.txt"));
  const char* bin = std::getenv("QLX_BIN_DIR");
  const ql_test::CommandResult r = ql_test::runCommand(
      {(fs::path(bin ? bin : "") / "qlx_survey").string(), "removal-metrics", "--truth", (set / "set1.las").string(),
       "--static", (work / "static.txt").string(), "--dynamic", (work / "dynamic.txt").string()});
  fs::remove_all(work);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, double> figures;
  std::istringstream lines(r.out);
  std::string key;
  double value = 0.0;
  while (lines >> key >> value)
    figures[key] = value;
  EXPECT_EQ(figures["lost:"], 0.0) << r.out;
  EXPECT_EQ(figures["invented:"], 0.0) << r.out;
  std::printf("%s: %s", survey.c_str(), r.out.c_str());
  return {figures["moving_in_dynamic_percent:"], figures["static_in_static_percent:"]};
}

// The rooms in their own frame, scored once for both tests.
const MovingScore& movingRoomsScore() {
  static const MovingScore score = movingScore("rooms", CCVector3d(0, 0, 0), 0.0);
  return score;
}

// At least 90 % of the moving points go to the moving output and at least
// 98 % of the static points stay, on both surveys.
TEST(MovingRemovalAccuracy, RoomsAndStreetSplitMovingFromStatic) {
  const MovingScore rooms = movingRoomsScore();
  EXPECT_GE(rooms.movingInDynamic, 90.0);
  EXPECT_GE(rooms.staticInStatic, 98.0);
  const MovingScore street = movingScore("street", CCVector3d(0, 0, 0), 0.0);
  EXPECT_GE(street.movingInDynamic, 90.0);
  EXPECT_GE(street.staticInStatic, 98.0);
}

TEST(MovingRemovalAccuracy, GeoReferencedRoomsWithShiftsSplitAlike) {
  // The geo frame puts the rooms near (500000, 4000000, 100); the host loads
  // them with a shift that brings them near the origin, and the times with a
  // whole-second shift of their own.
  const MovingScore geo = movingScore("rooms-geo", CCVector3d(-500000.0, -4000000.0, -100.0), 100.0);
  EXPECT_NEAR(geo.movingInDynamic, movingRoomsScore().movingInDynamic, 0.5);
  EXPECT_NEAR(geo.staticInStatic, movingRoomsScore().staticInStatic, 0.5);
}

}  // namespace
