// Cell layout, cell sorting and the map passes of map saving.
#include "run/MappingProcess.h"

void MappingProcess::Global_feature_chunking(const pcl::PointCloud<pcl::PointXYZI>&, std::vector<MapCloudCell>&,
                                             MapCellInfo&, bool&) {}

void MappingProcess::build_saved_map(const pcl::PointCloud<pcl::PointXYZI>&, SavedMap&) {}
