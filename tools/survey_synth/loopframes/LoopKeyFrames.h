#pragma once
// The key frames of one generated lap of the street scene, cut the way the
// SLAM run's back end cuts them, for the tests of the descriptor loop search.
// Generating them takes about ten seconds, so a test run makes them once
// (survey_loop_frames <folder>) and the cases read the file back; a case run
// on its own generates them itself.
#include <filesystem>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/LoopDescriptorDb.h"
#include "wembo_refine/ParamServer.h"

namespace survey_test {

using LoopCloud = LoopDescriptorDb::InputCloud;
using LoopPoseList = LoopDescriptorDb::PoseList;

// One lap of the street at walking speed gives 70 key frames.
constexpr double kLoopDuration_s = 94.0;
constexpr std::size_t kLoopKeyFrames = 70;

struct KeyFrames {
  LoopPoseList poses;                  // truth LiDAR poses
  std::vector<LoopCloud::Ptr> clouds;  // loop clouds, LiDAR frame
};

LoopCloud::Ptr downsampled(const LoopCloud::ConstPtr& cloud, double leaf);
LoopCloud::Ptr transformed(const LoopCloud& cloud, const Eigen::Isometry3d& pose);

// The run profile of the survey's rig (M2 with an XT16), written to
// `profile` and loaded into `params`.
bool loadLoopProfile(const std::filesystem::path& profile, ParamServer& params, std::string* error);

// Generates the lap in `work` (a capture file is written there and removed)
// and cuts its key frames with the loop-search parameters of `params`.
bool generateLoopKeyFrames(const std::filesystem::path& work, const ParamServer& params, KeyFrames& out,
                           std::string* error);

// The key frames as raw little-endian doubles and floats, so that a read
// gives back exactly the clouds and poses that were written.
bool writeKeyFrames(const std::filesystem::path& file, const KeyFrames& frames);
bool readKeyFrames(const std::filesystem::path& file, KeyFrames& frames);

}  // namespace survey_test
