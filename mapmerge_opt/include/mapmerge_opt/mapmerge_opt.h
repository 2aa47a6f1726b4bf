#pragma once
// The multi-map merge pipeline object: several recordings of one site, each a
// point cloud with its lidar trajectory and device data container, are put
// into one frame and corrected together. The class is exported whole.
#include "mapmerge_opt_export.h"

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Qldata_pack;
class vkHObject;
namespace VKCoreLib {
class GenericProgressCallback;
}

// How the data sets are put into one frame: chained by breakpoints, or as
// independent maps.
enum INPUT_TRANSFORM_TYPES { BREAKPOINT = 0,
                             OTHERS = 1 };

// Merge clouds: x, y, z in the data set's shifted frame, the point's time in
// data[3], the point's number within its data set in label.
using MergeCloud = pcl::PointCloud<pcl::PointXYZL>;
static_assert(sizeof(pcl::PointXYZL) == 32, "merge cloud files store 32-byte points");

// One data set of a merge run. Records are copied and moved member by member.
struct EachData {
  std::wstring qldata_path_name;
  std::wstring cloud_path_name;
  Qldata_pack* pack = nullptr;       // not owned
  vkHObject* host_object = nullptr;  // not owned
  std::wstring data_path;
  std::int32_t index = 0;
  double lidar_base_time = 0.0;
  std::vector<double> poses_time;
  std::vector<Eigen::Matrix4d> lidar_poses;
  std::shared_ptr<MergeCloud> cloud;
  bool global_shift_flag = false;
};

class MAPMERGE_OPT_EXPORT mapmerge_opt {
 public:
  mapmerge_opt();
  mapmerge_opt(const mapmerge_opt& other);
  mapmerge_opt& operator=(const mapmerge_opt& other);
  ~mapmerge_opt();

  // Back to the state of a new object; tuning_path is kept.
  void reset();

  Eigen::Vector3d get_global_shift() const;
  bool get_has_first_global_shift() const;

  // Merge cloud file. Both return 1 on success, -1 on failure (logged as
  // "save_cloud() failed" / "load_cloud() failed") and 100 when the progress
  // callback asks to cancel before a 1 MiB block; then the cloud is emptied
  // and "cancel" is logged. save_cloud writes to a temporary name and gives
  // it the target's name only once complete; load_cloud leaves the cloud
  // unchanged on failure.
  int save_cloud(const std::wstring& path, MergeCloud& cloud, std::uint64_t tag);
  int load_cloud(const std::wstring& path, MergeCloud& cloud);

  int source_type;
  int merge_method;
  VKCoreLib::GenericProgressCallback* progress_callback;  // not owned
  int data_num;
  std::vector<EachData> each_data;
  std::wstring log_path;
  std::wstring output_path;
  bool vehicle_flag;
  int input_transform_method;
  bool has_first_global_shift;
  double global_shift[3];
  std::wstring tuning_path;

 private:
  bool cancel_requested() const;
  // 1, 100 (cloud emptied, "cancel" logged) or -1 (failure logged) for the
  // outcome of a cloud file transfer.
  int cloud_file_result(int result, MergeCloud& cloud, const char* failure) const;
};
