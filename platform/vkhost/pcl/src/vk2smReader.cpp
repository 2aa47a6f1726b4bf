/*
 * Copies a host cloud into a new PCL cloud through one template, read(), that the three getters
 * share. They differ in the point type and in the callback that fills the intensity. Null from
 * read(), for a missing cloud or a failed allocation, is passed on unchanged.
 */
#include "vk2smReader.h"

#include <cmath>
#include <new>

namespace {

bool finite(const CCVector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A PCL cloud of the host cloud's points; `intensity(i)` fills the intensity
// of point i where the point type has one.
template <typename PointT, typename Intensity>
typename pcl::PointCloud<PointT>::Ptr read(const vkPointCloud* cloud, Intensity intensity) {
  if (!cloud)
    return nullptr;
  try {
    typename pcl::PointCloud<PointT>::Ptr out(new pcl::PointCloud<PointT>);
    const unsigned n = cloud->size();
    out->points.resize(n);
    bool dense = true;
    for (unsigned i = 0; i < n; ++i) {
      const CCVector3& p = *cloud->getPoint(i);
      PointT& q = out->points[i];
      q.x = p.x;
      q.y = p.y;
      q.z = p.z;
      intensity(q, i);
      // One NaN or infinite coordinate clears the flag for the whole cloud; the point itself
      // stays, so indices still match.
      dense = dense && finite(p);
    }
    out->width = n;
    out->height = 1;
    out->is_dense = dense;
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

pcl::PointCloud<pcl::PointXYZ>::Ptr vk2smReader::getRawXYZ(bool) const {
  return read<pcl::PointXYZ>(m_cloud, [](pcl::PointXYZ&, unsigned) {});
}

pcl::PointCloud<pcl::PointXYZI>::Ptr vk2smReader::getRawXYZI(bool) const {
  // Looked up once, ahead of the loop; the cloud is tested here because read() makes its own null
  // check only later.
  const vkScalarField* field = m_cloud ? m_cloud->getScalarField(m_cloud->getScalarFieldIndexByName("Intensity")) : nullptr;
  return read<pcl::PointXYZI>(m_cloud, [field](pcl::PointXYZI& q, unsigned i) {
    // Points past the end of a shorter field get 0.
    q.intensity = field && i < field->size() ? static_cast<float>(field->trueValue(i)) : 0.0f;
  });
}

pcl::PointCloud<pcl::PointXYZI>::Ptr vk2smReader::getRawXYZIndex(bool) const {
  return read<pcl::PointXYZI>(m_cloud, [](pcl::PointXYZI& q, unsigned i) { q.intensity = static_cast<float>(i); });
}
