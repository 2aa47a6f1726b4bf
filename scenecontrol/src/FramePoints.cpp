/*
 * Groups map points by frame, builds PCL clouds from such groups and converts PCL clouds back to
 * host clouds. indexLists turns each point's time into a key and looks up its frame in the table;
 * build then copies the points of one index list with colour, intensity and time. Times are copied
 * as the field stores them, without its shift.
 */
#include "FramePoints.h"

#include "pcl2vk.h"

#include <pcl/PCLPointCloud2.h>
#include <pcl/conversions.h>

#include <algorithm>

namespace KT {
namespace SceneControl {
namespace FramePoints {

std::map<int, std::vector<int>> indexLists(const vkPointCloud& map, const vkScalarField& time,
                                           const FrameAssignmentTable& table, const std::vector<int>* only) {
  std::map<int, std::vector<int>> lists;
  const double shift = time.getGlobalShift();
  const std::vector<float>& values = time.values();
  // Stops at the shorter of cloud and field, so every listed index is valid in both, as build
  // needs.
  const unsigned n = std::min<unsigned>(map.size(), static_cast<unsigned>(values.size()));
  // A map is stored frame after frame, so neighbouring points share their
  // time key: the last key's list answers most points without a search.
  bool haveLast = false;
  int lastKey = 0;
  std::vector<int>* lastList = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    const int key = gpsTimeKey(values[i], shift);
    // Keys 7, 7, 7, 8 cost two lookups. A key that returns later is looked up again and continues
    // its old list, so each list stays ascending.
    if (!haveLast || key != lastKey) {
      haveLast = true;
      lastKey = key;
      const int frame = table.frameOf(key);
      // The binary search needs `only` in ascending order; a null `only` admits every frame. The
      // null list is remembered too, so further points of a skipped frame cost no search.
      if (only && !std::binary_search(only->begin(), only->end(), frame))
        lastList = nullptr;
      else
        lastList = &lists[frame];
    }
    if (lastList)
      lastList->push_back(static_cast<int>(i));
  }
  return lists;
}

pcl::PointCloud<PointXYZRGBITime>::Ptr build(const vkPointCloud& map, const std::vector<int>& indices,
                                             const vkScalarField* intensity, const vkScalarField& time, bool global) {
  auto frame = pcl::PointCloud<PointXYZRGBITime>::Ptr(new pcl::PointCloud<PointXYZRGBITime>);
  frame->points.resize(indices.size());
  const CCVector3d& shift = map.getGlobalShift();
  const double scale = map.getGlobalScale();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const unsigned i = static_cast<unsigned>(indices[k]);
    PointXYZRGBITime& p = frame->points[k];
    const CCVector3& s = *map.getPoint(i);
    if (global) {
      // Computed in double and narrowed last: stored 12.5 with scale 1 and shift -1000 gives
      // 1012.5.
      p.x = static_cast<float>(s.x / scale - shift.x);
      p.y = static_cast<float>(s.y / scale - shift.y);
      p.z = static_cast<float>(s.z / scale - shift.z);
    } else {
      p.x = s.x;
      p.y = s.y;
      p.z = s.z;
    }
    const vkColor::Rgba c = map.getPointColor(i);
    p.r = c.r;
    p.g = c.g;
    p.b = c.b;
    // A missing or too short intensity field gives 0, whereas the time field must cover every
    // index.
    p.intensity = intensity && i < intensity->size() ? intensity->getValue(i) : 0.0f;
    p.gpsTime = time.getValue(i);
  }
  frame->width = static_cast<std::uint32_t>(indices.size());
  frame->height = 1;
  frame->is_dense = true;
  return frame;
}

vkPointCloud* toHost(const pcl::PointCloud<PointXYZRGBITime>& cloud) {
  pcl::PCLPointCloud2 generic;
  pcl::toPCLPointCloud2(cloud, generic);
  return pcl2vk::Convert(generic);
}

}  // namespace FramePoints
}  // namespace SceneControl
}  // namespace KT
