#include "LoopKeyFrames.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>

#include <pcl/filters/voxel_grid.h>

#include "survey_synth/LidarSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/SensorRig.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Trajectory.h"

namespace survey_test {

namespace fs = std::filesystem;
using namespace ql::survey;

namespace {

constexpr double kSweep_s = 0.1;  // one turn of the XT head at 600 rpm
constexpr char kMagic[8] = {'L', 'O', 'O', 'P', 'K', 'F', '0', '1'};

SensorRig loopRig() { return SensorRig::standard(DeviceModel::M2, LidarType::XT16); }

// The back end's key frames: a sweep is a key frame when more than
// sub_frame_num sweeps passed since the last one and it moved or turned by the
// key-frame thresholds; the key frame's cloud is the union of its sweeps
// (map frame, thinned at ds_size), and the cloud handed to the loop search is
// the union of the last near_key_frame_num key-frame clouds, thinned and
// carried into the key frame's LiDAR frame.
KeyFrames cutKeyFrames(const Trajectory& trajectory, const SensorRig& rig, const ParamServer& params,
                       const std::vector<LoopCloud::Ptr>& sweeps) {
  const double ds = params.loop_descriptor_config.ds_size;
  KeyFrames out;
  std::vector<LoopCloud::Ptr> pending;
  std::deque<LoopCloud::Ptr> recent;
  int since_key = 0;
  Eigen::Isometry3d last_key = Eigen::Isometry3d::Identity();
  for (std::size_t k = 0; k < sweeps.size(); ++k) {
    const double t = static_cast<double>(k + 1) * kSweep_s;
    const Eigen::Isometry3d body = trajectory.pose(t).isometry();
    pending.push_back(sweeps[k]);
    if (k > 0) {
      if (++since_key <= params.loop_descriptor_config.sub_frame_num) continue;
      const Eigen::Isometry3d r = last_key.inverse() * body;
      const Eigen::Matrix3d m = r.linear();
      const double a = params.key_frame_angle_threshold;
      if (std::abs(std::atan2(m(2, 1), m(2, 2))) < a && std::abs(std::asin(-m(2, 0))) < a &&
          std::abs(std::atan2(m(1, 0), m(0, 0))) < a && r.translation().norm() < params.key_frame_dist_threshold)
        continue;
      since_key = 0;
    }
    last_key = body;
    LoopCloud::Ptr joined(new LoopCloud);
    for (const auto& c : pending) *joined += *c;
    pending.clear();
    recent.push_back(downsampled(joined, ds));
    while (static_cast<int>(recent.size()) > params.near_key_frame_num) recent.pop_front();
    LoopCloud::Ptr submap(new LoopCloud);
    for (const auto& c : recent) *submap += *c;
    const Eigen::Isometry3d lidar = body * rig.bodyTLidar(t);
    out.poses.push_back(lidar.matrix());
    out.clouds.push_back(transformed(*downsampled(submap, ds), lidar.inverse()));
  }
  return out;
}

template <typename T>
void put(std::ofstream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T>
bool get(std::ifstream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof(T)));
}

}  // namespace

LoopCloud::Ptr downsampled(const LoopCloud::ConstPtr& cloud, double leaf) {
  pcl::VoxelGrid<pcl::PointXYZI> grid;
  grid.setLeafSize(static_cast<float>(leaf), static_cast<float>(leaf), static_cast<float>(leaf));
  grid.setInputCloud(cloud);
  LoopCloud::Ptr out(new LoopCloud);
  grid.filter(*out);
  return out;
}

LoopCloud::Ptr transformed(const LoopCloud& cloud, const Eigen::Isometry3d& pose) {
  LoopCloud::Ptr out(new LoopCloud(cloud));
  for (auto& p : *out) p.getVector3fMap() = (pose * p.getVector3fMap().cast<double>()).cast<float>();
  return out;
}

bool loadLoopProfile(const fs::path& profile, ParamServer& params, std::string* error) {
  std::ofstream(profile, std::ios::binary | std::ios::trunc) << profileYaml(loopRig(), false);
  if (params.load_yaml_params(profile.u8string())) return true;
  *error = "cannot load the profile " + profile.u8string();
  return false;
}

bool generateLoopKeyFrames(const fs::path& work, const ParamServer& params, KeyFrames& out, std::string* error) {
  SceneOptions so;
  so.preset = "street";
  const Scene scene = *Scene::create(so);
  TrajectoryOptions to;
  to.duration_s = kLoopDuration_s;
  const Trajectory trajectory = *Trajectory::create(scene, to);
  const SensorRig rig = loopRig();
  const double ds = params.loop_descriptor_config.ds_size;

  // Sweeps in the map frame (the scene points hit), thinned as the back end
  // thins each scan. Every other firing keeps the survey light; the points
  // are still far denser than the thinning leaf.
  LidarSynthOptions lo;
  lo.duration_s = kLoopDuration_s;
  lo.azimuth_step_cdeg = 36;
  lo.threads = 2;
  std::vector<LoopCloud::Ptr> sweeps;
  LoopCloud::Ptr current(new LoopCloud);
  const fs::path capture = work / "capture.pcap";
  const bool made = synthesizeXtCapture(
      capture.u8string(), scene, trajectory, rig, lo,
      [&](const EmittedPoint& e) {
        const auto k = static_cast<std::size_t>(std::floor((e.t - static_cast<double>(lo.epoch_s)) / kSweep_s));
        for (; sweeps.size() < k; current.reset(new LoopCloud)) sweeps.push_back(downsampled(current, ds));
        pcl::PointXYZI q;
        q.getVector3fMap() = e.world.cast<float>();
        q.intensity = e.intensity;
        current->push_back(q);
      },
      nullptr, error);
  std::error_code ec;
  fs::remove(capture, ec);
  if (!made) return false;
  sweeps.push_back(downsampled(current, ds));
  out = cutKeyFrames(trajectory, rig, params, sweeps);
  return true;
}

bool writeKeyFrames(const fs::path& file, const KeyFrames& frames) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(kMagic, sizeof kMagic);
  put(out, static_cast<std::uint64_t>(frames.poses.size()));
  for (std::size_t i = 0; i < frames.poses.size(); ++i) {
    for (int k = 0; k < 16; ++k) put(out, frames.poses[i].data()[k]);
    const LoopCloud& cloud = *frames.clouds[i];
    put(out, static_cast<std::uint64_t>(cloud.size()));
    for (const auto& p : cloud) {
      put(out, p.x);
      put(out, p.y);
      put(out, p.z);
      put(out, p.intensity);
    }
  }
  out.close();
  return static_cast<bool>(out);
}

bool readKeyFrames(const fs::path& file, KeyFrames& frames) {
  std::ifstream in(file, std::ios::binary);
  char magic[sizeof kMagic] = {};
  std::uint64_t count = 0;
  if (!in.read(magic, sizeof magic) || !std::equal(magic, magic + sizeof magic, kMagic) || !get(in, count))
    return false;
  KeyFrames read;
  for (std::uint64_t i = 0; i < count; ++i) {
    Eigen::Matrix4d pose;
    for (int k = 0; k < 16; ++k)
      if (!get(in, pose.data()[k])) return false;
    std::uint64_t n = 0;
    if (!get(in, n)) return false;
    LoopCloud::Ptr cloud(new LoopCloud);
    cloud->reserve(n);
    for (std::uint64_t j = 0; j < n; ++j) {
      pcl::PointXYZI p;
      if (!get(in, p.x) || !get(in, p.y) || !get(in, p.z) || !get(in, p.intensity)) return false;
      cloud->push_back(p);
    }
    read.poses.push_back(pose);
    read.clouds.push_back(cloud);
  }
  // Nothing may follow the last frame: a longer file is not one of ours.
  if (in.peek() != std::ifstream::traits_type::eof()) return false;
  frames = std::move(read);
  return true;
}

}  // namespace survey_test
