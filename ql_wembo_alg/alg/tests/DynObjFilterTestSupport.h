#pragma once
// Helpers of the dynamic-object filter tests: a loaded filter with small
// point buffers, and frames fed through classification, queue and depth maps
// the way the filter thread drives them.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "wembo_refine/DynObjFilter.h"

namespace dyn_test {

// Writes a profile whose dyn_obj section holds the given "key: value" lines
// and loads it. Unless the lines say otherwise, buffers are small and both
// resolutions are 0.02, so the grid covers the whole sphere.
inline std::unique_ptr<DynObjFilter> loadedFilter(const input_test::ScratchDir& dir,
                                                  const std::vector<std::string>& lines) {
  std::string text = "common:\n  con_frame: false\ndyn_obj:\n";
  for (const auto& line : lines) text += "  " + line + "\n";
  for (const char* fallback : {"points_num_perframe: 64", "buffer_size: 256", "hor_resolution_max: 0.02",
                               "ver_resolution_max: 0.02"}) {
    const std::string key = std::string(fallback).substr(0, std::string(fallback).find(':') + 1);
    bool given = false;
    for (const auto& line : lines) given |= line.rfind(key, 0) == 0;
    if (!given) text += std::string("  ") + fallback + "\n";
  }
  auto filter = std::make_unique<DynObjFilter>();
  filter->load_params(dir.write("profile.yaml", text));
  return filter;
}

// One point of a frame cloud.
inline pcl::PointXYZINormal framePoint(double x, double y, double z, float curvature = 0.0f) {
  pcl::PointXYZINormal p;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.z = static_cast<float>(z);
  p.intensity = 7.0f;
  p.curvature = curvature;
  return p;
}

inline DynObjFilter::FrameCloud::Ptr frameCloud(const std::vector<pcl::PointXYZINormal>& points) {
  auto cloud = std::make_shared<DynObjFilter::FrameCloud>();
  for (const auto& p : points) cloud->push_back(p);
  return cloud;
}

// Classifies every point of the frame (sensor at position, identity
// rotation); returns the frame's record references.
inline std::vector<DynPoint*> classifyFrame(DynObjFilter& filter,
                                            const std::vector<pcl::PointXYZINormal>& points,
                                            double time,
                                            const Eigen::Vector3d& position = Eigen::Vector3d::Zero()) {
  EXPECT_TRUE(filter.set_frame(frameCloud(points), Eigen::Matrix3d::Identity(), position, time));
  for (int i = 0; i < static_cast<int>(points.size()); ++i) filter.classify_point(i);
  return filter.frame_points;
}

// Pushes a classified frame and updates the maps at the frame time, then
// moves on to the next point buffer.
inline void finishFrame(DynObjFilter& filter, const std::vector<DynPoint*>& refs, double time) {
  filter.point_queue.push(refs.data(), refs.size());
  filter.update_depth_maps(time);
  filter.current_buffer = (filter.current_buffer + 1) % filter.buffer_count;
}

}  // namespace dyn_test
