// The mapping thread's preparation of a run, once the first scan is queued.
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <locale>
#include <thread>

#include <spdlog/spdlog.h>

#include "backend/CeresAutoDiffPoseGraph.h"
#include "common/Utf8Path.h"
#include "frontend/Estimator.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/Ivox.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

// Opens (truncating) a base-time text in fixed notation with 4 decimals. A
// file that does not open leaves the stream failed; later writes are lost.
void open_fixed4(std::ofstream& stream, const std::string& path) {
  if (stream.is_open()) stream.close();
  stream.clear();
  stream.open(ql::common::pathFromUtf8(path), std::ios::out | std::ios::trunc);
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(4);
}

void set_leaf(pcl::VoxelGrid<pcl::PointXYZINormal>& filter, double leaf_m) {
  const float leaf = static_cast<float>(leaf_m);
  filter.setLeafSize(leaf, leaf, leaf);
}

// Bytes of points the resident map cells hold at most (about 35 s of M2
// scans, far more than the recent frames the run's threads read again).
constexpr std::uint64_t kMapCellBudgetBytes = 512ull << 20;

}  // namespace

bool MappingProcess::prepare_run() { return prepare_run(std::chrono::milliseconds(400)); }

bool MappingProcess::prepare_run(std::chrono::milliseconds filter_settle_pause) {
  pose_graph = std::make_unique<CeresAutoDiffPoseGraph>();

  map_clouds.set_capacity(map_cache_capacity());
  // However much memory the machine has, the resident cells stay within a
  // fixed budget, so that the job's memory does not grow with the length of
  // the recording; older cells wait in their page files.
  map_clouds.set_byte_budget(kMapCellBudgetBytes);
  map_clouds.set_root_path(project_temp_path);

  Estimator& estimator = estimator_instance();
  std::fill(estimator.point_matched.begin(), estimator.point_matched.end(), true);

  set_leaf(voxel_filter_a, params.filter_size_surf);
  set_leaf(voxel_filter_b, params.filter_size_map);
  set_leaf(voxel_filter_c, params.filter_size_ikdtree);

  last_loop_rebuild_time = 0.0;
  last_gnss_rebuild_time = 0.0;

  // The profile loader guarantees three and nine values; a shorter list keeps
  // the neutral extrinsic rather than reading past its end.
  extrinsic_t.setZero();
  extrinsic_rot.setIdentity();
  if (params.extrinsic_T.size() >= 3) {
    extrinsic_t = Eigen::Vector3d(params.extrinsic_T[0], params.extrinsic_T[1], params.extrinsic_T[2]);
  } else {
    spdlog::info("extrinsic_T holds {} values; zero translation used", params.extrinsic_T.size());
  }
  if (params.extrinsic_R.size() >= 9) {
    extrinsic_rot = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(params.extrinsic_R.data());
  } else {
    spdlog::info("extrinsic_R holds {} values; identity rotation used", params.extrinsic_R.size());
  }

  estimator.set_up_filters();
  std::this_thread::sleep_for(filter_settle_pause);

  std::deque<MarkInfo> motor_records;
  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    motor_records = mark_queue;
  }
  const std::int32_t type = product_type.load();
  if (type == 1 || type == 3) {
    control_point->setMotorData(motor_records);
    params.slam_min_dis = std::max(params.slam_min_dis, params.m2_map_save_min_dis);
    params.slam_max_dis = std::min(params.slam_max_dis, params.m2_map_save_max_dis);
  } else {
    params.slam_min_dis = params.m2_map_save_min_dis;
    params.slam_max_dis = params.m2_map_save_max_dis;
  }
  motor_queue = motor_records;

  const bool marks_read = control_point->readMarksInfoData(project_temp_path + "markinfo.txt");
  control_point->setMountTransforms(params.extrinsic_T, params.extrinsic_R, params.extrinsic_T_PEDESTAL);

  const double base_time = lidar_base_time.load();
  open_fixed4(trajectory_txt_stream, trajectory_txt_path);
  trajectory_txt_stream << base_time << "\n";
  open_fixed4(basetime_stream, project_temp_path + "basetime.txt");
  basetime_stream << base_time << "\n";
  open_fixed4(time_record_stream, project_temp_path + project_name + "-time_record.txt");
  time_record_stream << "basetime: " << base_time << "\n\n";
  for (std::ofstream* stream : {&trajectory_txt_stream, &basetime_stream, &time_record_stream}) stream->flush();

  gnss_process.reset();
  if (type == 1) gnss_process.set_time_records(motor_records);
  gnss_process.set_product_type(type);
  gnss_process.prepare_gps_buffer(base_time, project_temp_path, extrinsic_t, extrinsic_rot, params.gpsAntennaPosVec,
                                  params.gpsOptInterpolationFlag, params.gps_data_error_process_flag,
                                  params.gps_front_removal_flag, params.gpgst_percentage1, params.gpgst_percentage2,
                                  params.gpgst_bound1, params.gpgst_bound2);
  bool have_gnss = false;
  {
    std::deque<GpsData> fixes = gnss_process.copy_gps_buffer();
    std::lock_guard<std::mutex> lock(buffer_mutex);
    gnss_queue = std::move(fixes);
    have_gnss = !gnss_queue.empty();
  }
  // K7 runs with GNSS build a coarser voxel map.
  if (type == 0 && params.gpsEnableFlag && have_gnss) params.ivox_options.resolution = 0.6f;

  loop_descriptor_db = std::make_unique<LoopDescriptorDb>(params.loop_descriptor_config);
  estimator.ivox = std::make_shared<Ivox>(params.ivox_options);

  return marks_read || !params.ControlEnableFlag;
}
