#pragma once

#include "vkPointCloud.h"
#include "vkhost_pcl_export.h"

#include <pcl/PCLPointCloud2.h>

namespace pcl2vk {

// A new host cloud (owned by the caller) with the points of a PCL cloud: the
// x, y and z fields become the points, a packed colour ("rgb", or "rgba" with
// its alpha; bytes b, g, r, a) the point colours, every other numeric field a
// scalar field of the same name ("intensity" and "gpsTime" take the host's
// names "Intensity" and "GpsTime"; an element k of a field that holds
// several becomes "<name>_<k>"). Points keep their order, non-finite ones
// included. A cloud without points gives an empty cloud. Null when x, y or z
// is missing or the data is shorter than its header says.
VKHOST_PCL_EXPORT vkPointCloud* Convert(const pcl::PCLPointCloud2& cloud);

}  // namespace pcl2vk
