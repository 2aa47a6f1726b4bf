// Ripple up-sampling of saved key frames: gaps along a scan line between
// close, similarly bright neighbours are filled with interpolated points.
// The thresholds carry a random part drawn once per call so that the filled
// spacing does not repeat as a visible pattern across frames.
#include "run/MappingProcess.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <pcl/filters/voxel_grid.h>
#include <spdlog/spdlog.h>

namespace {

// rand_value mod modulus; a modulus below 1 gives no random part.
int random_part(int rand_value, int modulus) {
  return modulus >= 1 ? rand_value % modulus : 0;
}

}  // namespace

void MappingProcess::ripple_up_sample(pcl::PointCloud<pcl::PointXYZINormal>& cloud) const {
  if (!params.flag_do_ripples_up_sample || cloud.size() < 5)
    return;
  spdlog::info("Before, cloud_in_body.size() = {}", cloud.size());

  const int a = std::rand();
  const int b = std::rand();
  const int c = std::rand();
  const double max_range =
      params.th_up_sample_max_range_base + random_part(a, params.th_up_sample_max_range_rand) * 0.01;
  const double min_range =
      params.th_up_sample_min_range_base + random_part(b, params.th_up_sample_min_range_rand) * 0.001;
  const double max_idiff =
      params.th_up_sample_intensity_diff_base + random_part(c, params.th_up_sample_intensity_diff_rand);
  const double step = params.step_up_sample;

  std::vector<pcl::PointXYZINormal, Eigen::aligned_allocator<pcl::PointXYZINormal>> out;
  out.reserve(cloud.size());
  for (std::size_t i = 0; i + 1 < cloud.size(); ++i) {
    const pcl::PointXYZINormal& p = cloud.points[i];
    const pcl::PointXYZINormal& q = cloud.points[i + 1];
    out.push_back(p);
    const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    const double s = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
    if (s < min_range * min_range || s > max_range * max_range)
      continue;
    if (p.intensity == -1.0f || q.intensity == -1.0f)
      continue;
    if (std::fabs(static_cast<double>(q.intensity) - p.intensity) > max_idiff)
      continue;
    if (p.intensity < params.th_up_sample_intensity_min || p.intensity > params.th_up_sample_intensity_max)
      continue;
    if (!(step > 0.0))  // no target spacing: nothing to insert
      continue;
    const double n = std::ceil(std::sqrt(s / (step * step)));
    if (!(n < 2147483647.0))  // a step too small to count in
      continue;
    for (int k = 1; k < static_cast<int>(n); ++k) {
      const float t = static_cast<float>(k / n);
      pcl::PointXYZINormal r = p;  // keeps p's normal
      r.x = p.x + t * dx;
      r.y = p.y + t * dy;
      r.z = p.z + t * dz;
      r.intensity = p.intensity + t * (q.intensity - p.intensity);
      r.curvature = p.curvature + t * (q.curvature - p.curvature);
      out.push_back(r);
    }
  }
  out.push_back(cloud.points.back());

  cloud.points.swap(out);
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  spdlog::info("After, cloud_in_body.size() = {}", cloud.size());
}

void MappingProcess::ripple_up_sample_xyzi(const pcl::PointCloud<PointXYZIK>& cloud) const {
  if (!params.flag_do_ripples_up_sample || cloud.size() < 5)
    return;
  spdlog::info("> Before cloud.size() = {}", cloud.size());
  pcl::PointCloud<PointXYZIK>::Ptr copy(new pcl::PointCloud<PointXYZIK>(cloud));
  pcl::PointCloud<PointXYZIK>::Ptr filtered(new pcl::PointCloud<PointXYZIK>());
  pcl::VoxelGrid<PointXYZIK> filter;
  filter.setLeafSize(0.005f, 0.005f, 0.005f);
  filter.setInputCloud(copy);
  filter.filter(*filtered);
  spdlog::info("> After cloud.size() = {}", cloud.size());
  spdlog::info("> After p_filter->size() = {}", filtered->size());
}
