#pragma once
// The multi-map merge pipeline object: several recordings of one site, each a
// point cloud with its lidar trajectory and device data container, are put
// into one frame and corrected together. The class is exported whole.
#include "mapmerge_opt_export.h"

#include "VKCoreLib/RegistrationTools.h"
#include "vkGLMatrix.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class Qldata_pack;
class vkHObject;
class OpGlobalMap;
class OpPoseOptimization;
namespace VKCoreLib {
class GenericProgressCallback;
}
namespace mapmerge {
class OpLoopClosure;
struct LcConfig;
}  // namespace mapmerge

// How the data sets are put into one frame: chained by breakpoints, or as
// independent maps.
enum INPUT_TRANSFORM_TYPES { BREAKPOINT = 0,
                             OTHERS = 1 };

// Merge clouds: x, y, z in the data set's shifted frame, the point's time in
// data[3], the point's number within its data set in label.
using MergeCloud = pcl::PointCloud<pcl::PointXYZL>;
static_assert(sizeof(pcl::PointXYZL) == 32, "merge cloud files store 32-byte points");

// Device mode of a data set: slam status product_type "k7" or "m2".
enum MODE_TYPES { K7 = 0,
                  M2 = 1 };

// One reading of the scanner motor: absolute time (seconds, the clock of the
// trajectory's base time plus a pose time) and angle in degrees.
struct MotorSample {
  double timestamp = 0.0;
  double angle = 0.0;
};

// Breakpoint chaining data of one data set: its own breakpoint identifier,
// the one of the recording it continues, the poses and clouds at both ends
// and its places in the chain. Poses map into the merged frame (last row
// 0 0 0 1). Clouds are shared, never copied, with the record.
struct BreakpointData {
  std::string cur_id;
  std::string ref_id;
  double match_succeed_time = 0.0;  // negative: continues nothing
  std::deque<MotorSample> motors;
  Eigen::Matrix4d ref_breakpoint_pose = Eigen::Matrix4d::Identity();
  int ref_breakpoint_pose_index = 0;
  std::shared_ptr<MergeCloud> ref_breakpoint_cloud;
  Eigen::Matrix4d cur_breakpoint_pose = Eigen::Matrix4d::Identity();
  int cur_breakpoint_pose_index = 0;
  std::shared_ptr<MergeCloud> cur_breakpoint_cloud;
  int depth = 0;  // -1 unknown, 0 the start of the chain
  int index = 0;  // position at the breakpoint check
  int ref_index = 0;
  int updated_index = 0;
  int updated_ref_index = 0;
  int shift_index = 0;
  int shift_ref_index = 0;  // -1 for the start of the chain
  int mode = 0;             // MODE_TYPES, -1 before the device mode is known
  std::string working_mode;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d relative_pose = Eigen::Matrix4d::Identity();
};

// One data set of a merge run. Records are copied and moved member by member;
// the move does not throw, so a growing record vector and the sorts move
// records instead of copying their poses.
struct EachData {
  EachData() = default;
  EachData(const EachData& other) = default;
  EachData(EachData&& other) noexcept = default;
  EachData& operator=(const EachData& other) = default;
  EachData& operator=(EachData&& other) noexcept = default;
  ~EachData() = default;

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
  BreakpointData breakpoint;
};

class MAPMERGE_OPT_EXPORT mapmerge_opt {
 public:
  mapmerge_opt();
  mapmerge_opt(const mapmerge_opt& other);
  mapmerge_opt& operator=(const mapmerge_opt& other);
  ~mapmerge_opt();

  // Back to the state of a new object; tuning_path is kept.
  void reset();

  // A merge run on data sets handed over in memory (containers and host
  // cloud objects stay the caller's). Entry i of every vector describes data
  // set i; packs gives the count. data_paths are existing folders, one per
  // data set, that receive its merge cloud file. Returns 1 on success (the
  // vectors are then rewritten in the run's final order, indices telling
  // which data set sits where), 100 on cancel, else a failure code with the
  // vectors untouched. The run's log is scrambled in place when the run ends.
  int start_mapmerge_opt_1(const int& method, VKCoreLib::GenericProgressCallback* progress,
                           std::vector<Qldata_pack*>& packs, std::vector<vkHObject*>& objects,
                           std::vector<std::wstring>& data_paths, std::vector<int>& indices,
                           const std::wstring& log_path);
  // The same on data sets handed over by path: each container is decoded
  // into its data folder, which must exist and be empty, and deleted again
  // when the run ends, whatever the result.
  int start_mapmerge_opt_2(const int& method, VKCoreLib::GenericProgressCallback* progress,
                           std::vector<std::wstring>& container_paths, std::vector<std::wstring>& cloud_paths,
                           std::vector<std::wstring>& data_paths, std::vector<int>& indices,
                           const std::wstring& log_path, const std::wstring& output_path);

  // The tuning run: replays the optimisation and output of a merge from the
  // list files, replay texts and frame-cloud cache ("pcd") in tuning_path and
  // writes every data set's ".splice" LAS file and container, a plain-text
  // log and one work folder "debugN" per data set into tuning_path + "/output"
  // (removed and created afresh); tuning_path then names that folder. 1 on
  // success, -1 when tuning_path is no existing folder, a list or replay file
  // is missing or unusable, or a container cannot be reloaded; else the
  // output stage's result.
  int start_mapmerge_opt_tuning_2();

  // Debug writers for callers that inspect intermediate data. write_clouds
  // writes an uncompressed LAS 1.2 file (format 3, GPS time from data[3]) and
  // answers whether it was written; the pose writers write text and report
  // nothing (a file that cannot be opened receives nothing).
  bool write_clouds(const std::wstring& path, const pcl::PointCloud<pcl::PointXYZL>& cloud);
  void write_poses(const std::wstring& path, const std::deque<Eigen::Isometry3d>& poses);
  void write_poses_for_each_data(const std::wstring& path, const double& base_time, const std::vector<double>& times,
                                 const std::vector<Eigen::Isometry3d>& poses);

  Eigen::Vector3d get_global_shift() const;
  bool get_has_first_global_shift() const;

  // Merge cloud file. Both return 1 on success, -1 on failure (logged as
  // "save_cloud() failed: <path>: <reason>", likewise "load_cloud() failed",
  // the reason being the system's where it gives one) and 100 when the progress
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
  friend struct mapmerge_opt_stage_access;  // the library's tests

  // The settings both entries share; vectors_problem (empty when the
  // vectors describe every data set) becomes entry_error.
  void begin_entry(int source, int method, VKCoreLib::GenericProgressCallback* progress, std::size_t count,
                   std::string vectors_problem);
  // The pipeline: 1 on success, else the first stage result other than 1.
  int process_mapmerge_opt();
  // -1 with a log line when the run cannot start: no data sets, a data path
  // that is empty or no existing folder, or what an entry found wrong.
  int process_check_inputs();
  int process_check_vehicle();
  int process_check_breakpoint();
  int process_get_each_data();
  int process_breakpoint_align();
  int process_reindex_by_global_shift();
  int process_global_map(OpGlobalMap* global_map);
  // Cuts a data set's cloud (consumed: left empty) into one cloud per pose:
  // the points of the pose's 10 ms time bin, in the pose's own frame. An entry
  // stays null when its bin holds no points. 1, 100 on cancel, -1 when
  // pose_times is shorter than poses.
  int split_cloud_for_each_pose(std::shared_ptr<MergeCloud>& cloud_in, const std::vector<double>& pose_times,
                                const std::vector<Eigen::Matrix4d>& poses,
                                std::deque<std::shared_ptr<MergeCloud>>& clouds_out);
  int process_optimization(OpGlobalMap* global_map, OpPoseOptimization* pose_optimization,
                           mapmerge::OpLoopClosure* loop_closure, const mapmerge::LcConfig& lc_config);
  int process_output(OpGlobalMap* global_map);
  // The tuning run's replay, called by its entry once the records are set.
  int process_mapmerge_opt_tuning();

  // Host-cloud ICP alignment, an alternative to the breakpoint alignment
  // that the pipeline does not run: each data set without the global-shift
  // flag is registered onto every earlier data set it overlaps (by 1 m
  // voxels), its map cloud file and poses moved by the result. 1, the cloud
  // file result other than 1, or -3 when an unshifted data set overlapped no
  // other.
  int process_icp_align();
  // Appends to output the query points that lie in a 1 m octree voxel
  // holding a finite reference point.
  void getOverlappedCloud(const MergeCloud& reference, const MergeCloud& query, MergeCloud& output) const;
  // Registers the data object (a host cloud) onto the model object (a cloud
  // or a mesh) with the host's ICP; the transform and scale are written only
  // when the registration asks for its result to be applied. True when the
  // registration ran without error.
  bool ICP(vkHObject* data, vkHObject* model, vkGLMatrix& transform, double& finalScale, double& finalError,
           unsigned& finalPointCount, const VKCoreLib::ICPRegistrationTools::Parameters& parameters,
           bool useDataSFAsWeights, bool useModelSFAsWeights);

  // The container tables rewritten from a data set's optimised frame poses
  // (merged, shifted frame) and frame times (relative to base_time): base
  // time, trajectory information, trajectory points, algorithm mark points.
  // Each answers true when it rewrote its whole table; false (with a log
  // line, the container unchanged) when a table is missing, and false after
  // rewriting the rows present when a table is shorter than the poses.
  bool save_lidar_base_time(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                            std::vector<Eigen::Isometry3d> lidar_poses);
  bool save_lidar_traj_qua(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                           std::vector<Eigen::Isometry3d> lidar_poses);
  bool save_cloud_trajectory_las(Qldata_pack* pack, std::vector<double> poses_time,
                                 std::vector<Eigen::Isometry3d> lidar_poses);
  bool save_marks_points(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                         std::vector<Eigen::Isometry3d> lidar_poses);
  // Whether this run's coordinates carry global_shift: has_first_global_shift
  // may be left from an earlier run on this object, so it counts only when a
  // data set of this run carried the shift at loading or shift_from_replay
  // is set.
  bool global_shift_in_force() const;
  // The coordinate with the shift taken off when it is in force.
  Eigen::Vector3d unshifted(const Eigen::Vector3d& p) const;
  // Set by a run that reads its global shift from replay files instead of
  // loading data sets; every entry clears it.
  bool shift_from_replay = false;

  // The run's logger "QLSLAM" becomes the default logger; false (and a
  // console-only logger) when the log file cannot be opened.
  bool open_run_log();
  // Drops the loggers and scrambles the log in place; -1 when that fails
  // with an error, else result.
  int finish_run(int result);
  void report_progress(float percent) const;
  // The caller's vectors in the records' order.
  void write_back(std::vector<Qldata_pack*>& packs, std::vector<vkHObject*>& objects,
                  std::vector<std::wstring>& data_paths, std::vector<int>& indices) const;
  void write_back(std::vector<std::wstring>& container_paths, std::vector<std::wstring>& cloud_paths,
                  std::vector<std::wstring>& data_paths, std::vector<int>& indices) const;

  // What an entry found before the log was open: entry_error refuses the
  // run, entry_notes are only logged.
  std::string entry_error;
  std::vector<std::string> entry_notes;
  bool log_file_opened = false;

  bool cancel_requested() const;
  // 1, 100 (cloud emptied, "cancel" logged) or -1 (failure logged) for the
  // outcome of a cloud file transfer.
  int cloud_file_result(int result, MergeCloud& cloud, const char* failure) const;
};
