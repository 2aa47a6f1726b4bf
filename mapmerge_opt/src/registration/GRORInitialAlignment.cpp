// The one instance the library exports (the declaration in the header carries
// the export attribute).
#include "mapmerge_opt/GRORInitialAlignment.h"
#include "mapmerge_opt/impl/GRORInitialAlignment.hpp"

namespace pcl {
namespace registration {

template class GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float>;

}  // namespace registration
}  // namespace pcl
