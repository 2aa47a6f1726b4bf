// The shared registration with normals, on thinned copies.
#include "loop/LoopIcpWithNormals.h"

#include "registration/downsample_voxel_centroid.h"
#include "registration/normal_icp.h"

namespace mapmerge {

std::pair<bool, Pose4d> icp_with_normals_align(const LoopCloud& source, const LoopCloud& target, double leaf_size) {
  // Thinning works in place, so it runs on copies and the caller's clouds keep all their points.
  LoopCloud source_copy(source);
  LoopCloud target_copy(target);
  downsample_voxel_centroid(source_copy, leaf_size);
  downsample_voxel_centroid(target_copy, leaf_size);
  const loop_icp::IcpResult icp = loop_icp::register_with_normals(
      loop_icp::with_normals(source_copy), loop_icp::with_normals(target_copy), loop_icp::IcpSettings{});
  // The transform of a run that did not converge is dropped, so the pose returned with false
  // describes no motion at all.
  if (!icp.converged) return {false, Pose4d::Identity()};
  return {true, icp.transform};
}

}  // namespace mapmerge
