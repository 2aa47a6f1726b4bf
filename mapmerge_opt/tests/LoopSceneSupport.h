#pragma once
// Generated loop-closure scenes: frames ray-cast in the survey generator's
// rooms scene along its route, kept in each frame's own coordinates, and a
// global map built from them as the merge pipeline builds it (one entry per
// frame, every tenth frame and the last of each data set a key frame), with
// each data set placed in the map frame by a transform of its own. The key
// clouds are the pipeline's too: the 50 frames up to the key frame, thinned
// at 0.1 m, in the key frame's own coordinates.
#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"
#include "registration/downsample_voxel_centroid.h"
#include "survey_synth/Scene.h"
#include "survey_synth/Trajectory.h"

#include <pcl/common/transforms.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace loop_scene {

constexpr double kFrameRate_hz = 10.0;
constexpr int kFramesPerKey = 10;
// The pipeline's key cloud: frames up to the key frame, and its leaf.
constexpr int kKeyCloudFrames = 50;
constexpr double kKeyCloudLeaf_m = 0.1;

// A 16-ring sensor (elevations -15 .. 15 degrees in 2 degree steps, one ray
// every azimuth_step_deg degrees) at the body pose; returns within 0.5 .. 30 m.
struct Frames {
  // Frames at 10 Hz over [0, duration_s] of a trajectory around the rooms.
  explicit Frames(double duration_s, int azimuth_step_deg_ = 2, std::uint64_t seed = 1)
      : azimuth_step_deg(azimuth_step_deg_) {
    ql::survey::SceneOptions so;
    so.preset = "rooms";
    so.seed = seed;
    scene = std::make_unique<ql::survey::Scene>(*ql::survey::Scene::create(so));
    ql::survey::TrajectoryOptions to;
    to.duration_s = duration_s;
    to.seed = seed;
    to.static_start_s = 0.0;
    to.static_end_s = 0.0;
    trajectory = std::make_unique<ql::survey::Trajectory>(*ql::survey::Trajectory::create(*scene, to));
    const int n = static_cast<int>(std::floor(duration_s * kFrameRate_hz + 1e-9)) + 1;
    truth.resize(static_cast<std::size_t>(n));
    clouds.resize(static_cast<std::size_t>(n));
#pragma omp parallel for num_threads(2) schedule(dynamic)
    for (int i = 0; i < n; ++i) {
      const Eigen::Isometry3d pose = trajectory->pose(i / kFrameRate_hz).isometry();
      truth[static_cast<std::size_t>(i)] = pose;
      clouds[static_cast<std::size_t>(i)] = cast(pose, i / kFrameRate_hz);
    }
  }

  MergeCloud cast(const Eigen::Isometry3d& pose, double t_s) const {
    MergeCloud c;
    for (int ring = 0; ring < 16; ++ring) {
      const double elevation = (-15.0 + 2.0 * ring) * M_PI / 180.0;
      for (int a = 0; a < 360; a += azimuth_step_deg) {
        const double azimuth = a * M_PI / 180.0;
        const Eigen::Vector3d local(std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                    std::sin(elevation));
        const ql::survey::RayHit hit = scene->cast(pose.translation(), pose.linear() * local, t_s, 30.0);
        if (!hit.hit || hit.range_m < 0.5) continue;
        const Eigen::Vector3d p = local * hit.range_m;
        pcl::PointXYZL q;
        q.x = static_cast<float>(p.x());
        q.y = static_cast<float>(p.y());
        q.z = static_cast<float>(p.z());
        q.label = 0;
        c.push_back(q);
      }
    }
    return c;
  }

  std::size_t size() const { return truth.size(); }

  int azimuth_step_deg = 2;
  std::unique_ptr<ql::survey::Scene> scene;
  std::unique_ptr<ql::survey::Trajectory> trajectory;
  std::vector<Eigen::Isometry3d> truth;  // sensor pose in the scene, per frame
  std::vector<MergeCloud> clouds;        // frame coordinates
};

// A data set: frames first .. last of a Frames, placed in the map frame by
// map_from_scene(frame) * truth.
struct DataSet {
  int first = 0;
  int last = 0;
  std::function<Eigen::Isometry3d(int)> map_from_scene = [](int) { return Eigen::Isometry3d::Identity(); };
  double base_time = 1.8e9;
};

// Map of data sets in order. origin_offset(entry) moves an entry's origin
// pose (its truth pose) in the scene frame; by default it stays the truth.
struct Map {
  // folder: an existing, empty folder for the frame-cloud files.
  Map(const std::filesystem::path& folder, const Frames& frames, const std::vector<DataSet>& sets,
      const std::function<Eigen::Isometry3d(int)>& origin_offset = {})
      : map(64, folder.wstring() + L"/") {
    for (std::size_t d = 0; d < sets.size(); ++d) {
      const DataSet& s = sets[d];
      for (int f = s.first; f <= s.last; ++f) {
        const int entry = static_cast<int>(map.get_pose_num());
        if ((f - s.first) % kFramesPerKey == 0 || f == s.last) {
          map.add_key_index(entry);
          key_truth.push_back(frames.truth[static_cast<std::size_t>(f)]);
          key_data.push_back(static_cast<int>(d));
        }
        map.add_pose((s.map_from_scene(f) * frames.truth[static_cast<std::size_t>(f)]).matrix());
        const Eigen::Isometry3d offset = origin_offset ? origin_offset(entry) : Eigen::Isometry3d::Identity();
        map.add_origin_pose((offset * frames.truth[static_cast<std::size_t>(f)]).matrix());
        map.add_time((f - s.first) / kFrameRate_hz);
        map.add_base_time(s.base_time);
        map.add_data_index(static_cast<int>(d));
        map.add_cloud(frames.clouds[static_cast<std::size_t>(f)]);
      }
    }
  }

  std::uint64_t keyNum() { return map.get_key_num(); }

  // The pipeline's key cloud of key frame g, or null when fewer than 25
  // frames contributed or it holds fewer than 1000 points.
  mapmerge::LoopCloud::Ptr keyCloud(std::uint64_t g) {
    const int v = map.get_key_index_at(g);
    const int f = map.get_key_index_at(map.get_first_key_of_data(map.get_key_data_index_at(g)));
    mapmerge::LoopCloud joined;
    int used = 0;
    for (int i = v; i > v - kKeyCloudFrames && i >= f; --i) {
      const MergeCloud frame = map.get_cloud_at(static_cast<std::uint64_t>(i));
      if (frame.empty()) continue;
      MergeCloud moved;
      pcl::transformPointCloud(frame, moved, map.get_pose_at(static_cast<std::uint64_t>(i)));
      for (const auto& p : moved.points) {
        pcl::PointXYZI q;
        q.x = p.x;
        q.y = p.y;
        q.z = p.z;
        q.intensity = 0.0f;
        joined.push_back(q);
      }
      ++used;
    }
    downsample_voxel_centroid(joined, kKeyCloudLeaf_m);
    if (used < 25 || joined.size() < 1000) return nullptr;
    mapmerge::LoopCloud::Ptr out(new mapmerge::LoopCloud);
    const Pose4d inverse = Eigen::Affine3d(map.get_pose_at(static_cast<std::uint64_t>(v))).inverse().matrix();
    pcl::transformPointCloud(joined, *out, inverse);
    return out;
  }

  // The relative pose of key frame k seen from key frame m in the scene.
  Eigen::Isometry3d truthLoop(std::uint64_t m, std::uint64_t k) const { return key_truth[m].inverse() * key_truth[k]; }

  GlobalMapCached map;
  std::vector<Eigen::Isometry3d> key_truth;
  std::vector<int> key_data;
};

// Translation (metres) and rotation (degrees) between two poses.
inline std::pair<double, double> poseError(const Pose4d& a, const Eigen::Isometry3d& b) {
  const Eigen::Isometry3d d = Eigen::Isometry3d(a).inverse() * b;
  return {d.translation().norm(), Eigen::AngleAxisd(d.linear()).angle() * 180.0 / M_PI};
}

// A displacement of a data set in the map frame: a turn of `degrees` about
// the vertical through `pivot`, then a shift.
inline Eigen::Isometry3d displacement(const Eigen::Vector3d& shift, double degrees, const Eigen::Vector3d& pivot) {
  Eigen::Isometry3d d = Eigen::Isometry3d::Identity();
  d.translate(shift + pivot);
  d.rotate(Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()));
  d.translate(-pivot);
  return d;
}

}  // namespace loop_scene
