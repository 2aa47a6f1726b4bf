// The generated profile's dynamic-object settings, and the SLAM library's
// dynamic-object filter measured against the generator's truth labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <execution>
#include <map>
#include <numeric>
#include <vector>

#include "SurveyWorld.h"
#include "TestFolder.h"
#include "wembo_refine/DynObjFilter.h"
#include "platform_lidar_sdk/XtModel.h"
#include "survey_synth/SurveyGenerator.h"
#include "wembo_refine/ParamServer.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::TestFolder;
using survey_test::World;

std::string writeProfile(const TestFolder& dir, const std::string& text) {
  const fs::path p = dir.path() / "profile.yaml";
  std::ofstream(p, std::ios::binary) << text;
  return p.u8string();
}

}  // namespace

// For every head: cells no finer than the head's angular steps, a grid that
// covers the whole turn and the head's vertical field, buffers that hold a
// revolution, and the filter switched on exactly for surveys with moving
// objects.
TEST(DynamicObjectProfile, SettingsSuitEachHead) {
  struct Head {
    DeviceModel device;
    LidarType lidar;
    double hor_step, ver_step, top_deg, bottom_deg;
    int points_per_turn;
  };
  const double deg = M_PI / 180.0;
  const auto xt = [](ql::lidar::XtModelId id) { return ql::lidar::XtModel::get(id); };
  const auto xt16 = xt(ql::lidar::XtModelId::XT16), xt32 = xt(ql::lidar::XtModelId::XT32),
             xt300 = xt(ql::lidar::XtModelId::XT32_300);
  const auto bottom = [](const ql::lidar::XtModel& m) { return m.defaultElevationDeg(m.lasers); };
  const Head heads[] = {
      {DeviceModel::M2, LidarType::XT16, 0.18 * deg, xt16.elevation_step_deg * deg, xt16.elevation_top_deg, bottom(xt16), 32000},
      {DeviceModel::M4, LidarType::XT32, 0.18 * deg, xt32.elevation_step_deg * deg, xt32.elevation_top_deg, bottom(xt32), 64000},
      {DeviceModel::M2, LidarType::XT32_300, 0.18 * deg, xt300.elevation_step_deg * deg, xt300.elevation_top_deg, bottom(xt300), 64000},
      {DeviceModel::K7, LidarType::Mid360, 2 * M_PI / 5000, 0.0, 52.0, -7.0, 20000},
  };
  for (const Head& h : heads) {
    for (bool moving : {false, true}) {
      TestFolder dir;
      const std::string path = writeProfile(dir, profileYaml(SensorRig::standard(h.device, h.lidar), false, moving));
      const std::string name = deviceModelName(h.device) + "/" + lidarTypeName(h.lidar);
      ParamServer params;
      ASSERT_TRUE(params.load_yaml_params(path)) << name;
      EXPECT_EQ(params.dyn_enble, moving) << name;
      // The filter reads the profile with one-record buffers (the sizes are
      // checked on the text), so the test stays light.
      std::string text = survey_test::readBytes(fs::u8path(path));
      const std::size_t at = text.find("  points_num_perframe: ");
      ASSERT_NE(at, std::string::npos) << name;
      const std::size_t end = text.find('\n', at);
      const int per_frame = std::stoi(text.substr(at + 23, end - at - 23));
      text.replace(at, end - at, "  points_num_perframe: 1");
      DynObjFilter f;
      f.load_params(writeProfile(dir, text));
      ASSERT_TRUE(f.point_queue.prepared()) << name;
      EXPECT_GE(f.hor_resolution_max, h.hor_step) << name;
      EXPECT_GE(f.ver_resolution_max, h.ver_step * 0.999) << name;
      EXPECT_GE(1257.0 * f.hor_resolution_max, 2 * M_PI) << name;
      // The head's lowest and highest rays land in rows of the grid, inside
      // the configured field of view.
      for (double elevation : {h.bottom_deg, h.top_deg}) {
        const double row = std::floor((elevation * deg + M_PI / 2) / f.ver_resolution_max);
        EXPECT_LT(row, 628) << name;
        EXPECT_GT(row, f.pixel_fov_down) << name;
        EXPECT_LE(row, f.pixel_fov_up) << name;
      }
      EXPECT_GE(per_frame, h.points_per_turn) << name;
      EXPECT_LT(per_frame, 2 * h.points_per_turn) << name;
      EXPECT_GT(f.buffer_size, 2 * per_frame) << name;
      EXPECT_EQ(f.dataset, 2) << name;
    }
  }
}

namespace {

struct SurveyCounts {
  // Points by [truth label dynamic][filter status].
  std::array<std::array<long, 7>, 2> status{};
  // Static points the map-cell rewrite takes out with the dynamic ones: within
  // rm_range of a point found dynamic, in frames with more than one.
  long static_removed = 0;
};

long total(const std::array<long, 7>& c) { return std::accumulate(c.begin(), c.end(), 0L); }
long found(const std::array<long, 7>& c) { return c[1] + c[2] + c[3]; }

// Generates the survey and classifies it frame by frame with its profile's
// filter settings the way the filter thread drives them: frames built from
// the emitted points of each 0.1 s (world position in the frame's truth LiDAR
// pose). Counts the points after the first second.
SurveyCounts classifyGeneratedSurvey(const SurveyOptions& o, SurveyResult* r) {
  SurveyCounts counts;
  std::map<long, std::vector<EmittedPoint>> frames;  // by 0.1 s slot of trajectory time
  std::string error;
  EXPECT_TRUE(generateSurvey(o, r, &error, [&](const EmittedPoint& e) {
    frames[static_cast<long>(std::floor((e.t - static_cast<double>(o.epoch_s)) / 0.1))].push_back(e);
  })) << error;
  const World w(o);

  DynObjFilter f;
  f.load_params(r->profile_path);
  EXPECT_TRUE(f.point_queue.prepared());
  if (!f.point_queue.prepared()) return counts;
  for (const auto& [slot, points] : frames) {
    const double t = 0.1 * static_cast<double>(slot);
    const Eigen::Isometry3d world_T_lidar = w.worldTBody(t + w.epoch) * w.rig.bodyTLidar(t);
    const Eigen::Isometry3d lidar_T_world = world_T_lidar.inverse();
    auto cloud = std::make_shared<DynObjFilter::FrameCloud>();
    for (const EmittedPoint& e : points) {
      const Eigen::Vector3d p = lidar_T_world * e.world;
      pcl::PointXYZINormal q;
      q.x = static_cast<float>(p.x());
      q.y = static_cast<float>(p.y());
      q.z = static_cast<float>(p.z());
      q.intensity = e.intensity;
      q.curvature = static_cast<float>(t);
      cloud->push_back(q);
    }
    EXPECT_TRUE(f.set_frame(cloud, world_T_lidar.linear(), world_T_lidar.translation(), t)) << slot;
    std::vector<int> index(points.size());
    std::iota(index.begin(), index.end(), 0);
    std::for_each(std::execution::par, index.begin(), index.end(), [&](int i) { f.classify_point(i); });
    if (t >= 1.0) {
      const auto is_dynamic = [&f](std::size_t i) {
        const int status = f.frame_points[i]->status;
        return status >= 1 && status <= 3;
      };
      std::vector<Eigen::Vector3d> found_dynamic;
      for (std::size_t i = 0; i < points.size(); ++i) {
        ++counts.status[points[i].dynamic][f.frame_points[i]->status];
        if (is_dynamic(i)) found_dynamic.push_back(points[i].world);
      }
      for (std::size_t i = 0; found_dynamic.size() > 1 && i < points.size(); ++i)
        if (!points[i].dynamic && !is_dynamic(i) &&
            std::any_of(found_dynamic.begin(), found_dynamic.end(),
                        [&](const Eigen::Vector3d& d) { return (d - points[i].world).norm() <= f.rm_range; }))
          ++counts.static_removed;
    }
    f.point_queue.push(f.frame_points.data(), f.frame_points.size());
    f.update_depth_maps(t);
    f.current_buffer = (f.current_buffer + 1) % f.buffer_count;
  }
  return counts;
}

}  // namespace

// A generated rooms survey with moving objects, classified with the
// generated profile's settings: after the first second at least half of the
// moving objects' points are found and at most 1 % of the static points.
TEST(DynamicObjectTruth, FilterFindsMovingObjectsOfAGeneratedSurvey) {
  TestFolder dir;
  SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.name = "dyn";
  o.device = DeviceModel::M2;
  o.lidar = LidarType::XT16;
  o.duration_s = 4.0;
  o.static_start_s = 0.4;
  o.static_end_s = 0.2;
  o.moving_objects = true;
  o.rtk = false;
  o.truth_spacing_m = 0.0;
  o.threads = 2;
  SurveyResult r;
  const SurveyCounts survey = classifyGeneratedSurvey(o, &r);
  const auto& counts = survey.status;
  ASSERT_GT(r.lidar.dynamic_points, 0u);

  const long dynamic = total(counts[1]), statics = total(counts[0]);
  ASSERT_GT(dynamic, 1000);
  std::printf("dynamic points %ld: recall %.3f (case 1 %.3f, case 2 %.3f, case 3 %.3f)\n", dynamic,
              double(found(counts[1])) / dynamic, double(counts[1][1]) / dynamic, double(counts[1][2]) / dynamic,
              double(counts[1][3]) / dynamic);
  std::printf("static points %ld: false positives %.4f (case 1 %.4f, case 2 %.4f, case 3 %.4f)\n", statics,
              double(found(counts[0])) / statics, double(counts[0][1]) / statics, double(counts[0][2]) / statics,
              double(counts[0][3]) / statics);
  EXPECT_GE(2 * found(counts[1]), dynamic);
  EXPECT_LE(100 * found(counts[0]), statics);
}

// A hand-held K7 walk from room A through the doorway into the corridor of
// the rooms scene, nothing moving: few of the wall points that come into view
// past the door jambs are taken for moving objects. Each such point costs the
// map its surroundings within rm_range, a dense patch of wall at these ranges,
// so the bound is on what the map would lose.
TEST(DynamicObjectTruth, WalkThroughADoorwayKeepsTheWallsBehindTheJambs) {
  TestFolder dir;
  SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.name = "door";
  o.device = DeviceModel::K7;
  o.lidar = LidarType::Mid360;
  o.preset = "rooms";
  o.mode = WorkMode::HandHeld;
  o.duration_s = 11.0;
  o.static_start_s = 3.0;
  o.static_end_s = 0.0;
  o.moving_objects = false;
  o.rtk = false;
  o.truth_spacing_m = 0.0;
  o.threads = 2;
  SurveyResult r;
  const SurveyCounts survey = classifyGeneratedSurvey(o, &r);
  const long statics = total(survey.status[0]);
  ASSERT_GT(statics, 1000000);
  std::printf("static points %ld: taken for moving %ld, taken out with them %ld\n", statics,
              found(survey.status[0]), survey.static_removed);
  // With 0.3 s maps this walk lost 1.0 % of its static points, with 0.2 s
  // maps 0.5 %.
  EXPECT_LE(400 * survey.static_removed, 3 * statics);
}
