// Fuzz entries of the SLAM library's readers of outside files. Every include
// of that library's headers is in this unit.
#include <atomic>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "wembo_refine/Control_Point.h"
#include "FuzzScratch.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/cloud_file.h"
#include "wembo_refine/k7_data_tool.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/point_types.h"
#include "ql_fuzz/FuzzTargets.h"
#include "wembo_refine/slam_status_log.h"

namespace ql_fuzz {

// The same bytes go through three unrelated yaml readers in turn, so one input exercises each of
// them. Return values are ignored because only an escaping exception or a crash counts as a
// failure here.
int wembo_yaml(const std::uint8_t* data, std::size_t size) {
  // The bytes as the parameter profile, the calibration file and the device
  // status file.
  Scratch s;
  if (!s.ok() || !s.write("profile.yaml", data, size) || !s.write("calib_params.yaml", data, size) ||
      !s.write("slam_status_log.yaml", data, size))
    return 0;
  {
    // The block ends the life of the parameter object before the status file readers start.
    ParamServer params;
    params.load_yaml_params(s.utf8("profile.yaml"));
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    params.load_calib_params(s.utf8("calib_params.yaml"), transform);
  }
  Slam_status_log log;
  log.set_folder(s.path().string() + "/");
  log.read_lidar_type(s.utf8("slam_status_log.yaml"));
  log.read_motor_status(s.utf8("slam_status_log.yaml"));
  log.read_motor_version(s.utf8("slam_status_log.yaml"));
  // The loader is given the folder with its trailing slash, while the log's read calls above take
  // the full path of the file.
  Slam_status_loader loader(s.path().string() + "/");
  loader.get_lidar_type_code();
  loader.is_motor_running();
  loader.get_motor_version();
  return 0;
}

// Both wrappers read one file twice, first as IMU text and then as motor text, into queues local
// to their block. Nothing read by one wrapper reaches the other.
int wembo_texts(const std::uint8_t* data, std::size_t size) {
  // The bytes as the IMU text, the motor-angle text and the mark list.
  Scratch s;
  if (!s.ok() || !s.write("in.txt", data, size)) return 0;
  const std::string path = s.utf8("in.txt");
  {
    M2_data_wrapper m2;
    M2_data_wrapper::ImuQueue imu;
    M2_data_wrapper::MarkQueue motor;
    m2.read_post_imu_data(path, imu);
    m2.read_motor_data(path, motor);
  }
  {
    M4_data_wrapper m4;
    M4_data_wrapper::ImuQueue imu;
    M4_data_wrapper::MarkQueue motor;
    m4.read_post_imu_data(path, imu);
    m4.read_motor_data(path, motor);
  }
  // Each pass builds a new Control_Point, so marks read under one product type cannot mix with
  // those of the next. The type is set before the read.
  for (int product : {0, 1, 2}) {
    Control_Point marks;
    marks.setProductType(product);
    marks.readMarksInfoData(path);
  }
  return 0;
}

int wembo_k7(const std::uint8_t* data, std::size_t size) {
  // The bytes as a K7 recording to split, and as the K7 packet capture.
  Scratch s;
  if (!s.ok() || !s.write("rec.qlxslam", data, size)) return 0;
  {
    s.folder("parts");
    Qlslam_k7_data_tool splitter;
    // Appending an empty component to a path adds the trailing separator, so the splitter receives
    // a folder name that ends in a slash.
    splitter.extract_source_files(s.utf8("rec.qlxslam"), (s.path() / "parts" / "").string());
  }
  // The trailing separator matters here, because the file names below are joined to this string by
  // plain concatenation.
  const std::string dir = (s.path() / "run" / "").string();
  s.folder("run");
  if (!s.write("run/post_data.lidar.pcap", data, size)) return 0;
  K7_data_wrapper reader;
  reader.post_data_dir = dir;
  reader.lidar_pcap_path = dir + "post_data.lidar.pcap";
  // This entry writes no such IMU text into the run folder; the path is only set.
  reader.imu_data_path = dir + "post_data.imudata.txt";
  reader.preprocess = std::make_shared<Preprocess>();
  // The byte count matches the capture just written, which holds exactly the input's bytes.
  reader.lidar_byte_count = size;
  // This value lives outside the reader and would survive from one input to the next. Resetting it
  // keeps a replayed input independent of those run before it.
  lidar_base_time.store(0.0);
  std::deque<K7_data_wrapper::ScanCloudPtr> scans;
  std::deque<double> scan_times;
  std::deque<std::shared_ptr<ImuSample>> imu;
  std::mutex mutex;
  std::atomic<std::int32_t> progress{0};
  double last_lidar_time = -1.0, last_imu_time = -1.0;
  reader.read_pcap_lidar_data(scans, scan_times, imu, mutex, progress, last_lidar_time, last_imu_time);
  return 0;
}

namespace {

// Writes the cloud back only if it could be read as PointT, so the writer sees nothing but clouds
// that its own reader accepted.
template <typename PointT>
void cloudFileRoundTrip(const Scratch& s) {
  pcl::PointCloud<PointT> cloud;
  if (read_cloud_file(s.utf8("cell.pcd"), cloud)) write_cloud_file(s.utf8("back.pcd"), cloud, kCloudFileTag);
}

}  // namespace

int wembo_map_cells(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("cell.pcd", data, size)) return 0;
  cloudFileRoundTrip<pcl::PointXYZINormal>(s);
  cloudFileRoundTrip<PointXYZIK>(s);
  cloudFileRoundTrip<PointXYZRGBTime>(s);
  return 0;
}

}  // namespace ql_fuzz
