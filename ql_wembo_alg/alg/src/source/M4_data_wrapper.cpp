/*
 * Feeds scans of a head turned by a motor, placing every point by the motor angle at its own time.
 * A recording is opened as an HtZephrin device, decoded for the run and closed; the feed then
 * copies the motor records once and converts each frame against that copy. The device object is
 * owned here through a raw pointer and lives until a reset or the destructor. Decoding has to have
 * filled the motor queue before the feed starts, since records added later are not seen.
 */
#include "wembo_refine/M4_data_wrapper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/Utf8Path.h"
#include "ht_zephrin/HtZephrin.h"
#include "source/lidar_frame_feed.h"

namespace {

// With the error code overload, a path that cannot be queried counts as absent instead of
// throwing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(ql::common::pathFromUtf8(path), ec);
}

}  // namespace

// Returns the points in time order, not in frame order, each rotated by its interpolated motor
// angle. An empty cloud means an empty frame or motor records that do not cover it. The records
// come by value because the loop consumes them from the front.
pcl::PointCloud<PointXYZIRT> convert_frame_with_motor_angle(const pcl::PointCloud<PointXYZIT>& frame,
                                                            std::deque<MarkInfo> motor,
                                                            const Eigen::Matrix4d& motor_mount_transform) {
  pcl::PointCloud<PointXYZIRT> out;
  const std::size_t n = frame.points.size();
  if (n == 0) return out;

  // Sorting indices leaves the frame untouched, and the stable sort keeps points of equal time in
  // their frame order. Ascending times are what allow passed motor records to be dropped for good.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return frame.points[a].timestamp < frame.points[b].timestamp;
  });
  const double first_t = frame.points[order.front()].timestamp;
  const double last_t = frame.points[order.back()].timestamp;
  // The motor records must span the whole frame; interpolation needs two.
  if (motor.size() < 2 || last_t > motor.back().time || motor.front().time > first_t) return out;

  out.points.resize(n);
  out.width = static_cast<std::uint32_t>(n);
  out.height = 1;
  out.is_dense = frame.is_dense;

  const Eigen::Matrix3d mount_r = motor_mount_transform.block<3, 3>(0, 0);
  const Eigen::Vector3d mount_t = motor_mount_transform.block<3, 1>(0, 3);
  for (std::size_t k = 0; k < n; ++k) {
    const PointXYZIT& src = frame.points[order[k]];
    const double t = src.timestamp;
    while (motor.size() > 2 && t > motor[1].time) motor.pop_front();
    // Records c and e now enclose t. The loop above keeps at least two records, so both indices
    // are valid.
    const MarkInfo& c = motor[0];
    const MarkInfo& e = motor[1];
    const double span = e.time - c.time;
    // A zero span only happens when every point carries the records' time.
    const float f = span > 0.0 ? static_cast<float>((t - c.time) / span) : 0.0f;
    // Angles are in degrees and interpolated along the shorter way across 0/360. From 350 to 10
    // with f = 0.75 the second case gives 20 * 0.75 + 350 = 365; from 10 to 350 with f = 0.25 the
    // first gives -20 * 0.25 + 370 = 365. Both become 5 below.
    double a;
    if (e.value - c.value > 180.0) {
      a = (e.value - c.value - 360.0) * f + (c.value + 360.0);
    } else if (c.value - e.value > 180.0) {
      a = (e.value + 360.0 - c.value) * f + c.value;
    } else {
      a = f * (e.value - c.value) + c.value;
    }
    if (a >= 360.0) a -= 360.0;
    const double theta = a / 180.0 * M_PI;
    // The mount transform comes first: it brings the point into the frame whose y axis the motor
    // turns about. Swapping the two steps would give other coordinates.
    const Eigen::Vector3d p = mount_r * Eigen::Vector3d(src.x, src.y, src.z) + mount_t;
    // Rotation about y: (x, y, z) -> (x cos + z sin, y, -x sin + z cos).
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    PointXYZIRT& dst = out.points[k];
    dst.x = static_cast<float>(ct * p.x() + st * p.z());
    dst.y = static_cast<float>(p.y());
    dst.z = static_cast<float>(-st * p.x() + ct * p.z());
    dst.intensity = src.intensity;
    dst.ring = src.ring;
    dst.timestamp = src.timestamp;
  }
  return out;
}

M4_data_wrapper::M4_data_wrapper() : Rotating_head_data_wrapper("M4", false) {}

M4_data_wrapper::~M4_data_wrapper() {
  request_feed_exit(true, std::chrono::milliseconds(500));
  release_device_data();
}

// Clearing the pointer makes a second call harmless and lets open_device_data create a new device.
void M4_data_wrapper::release_device_data() {
  if (!device_data) return;
  device_data->close();
  delete device_data;
  device_data = nullptr;
}

void M4_data_wrapper::reset() {
  reset_source_state();
  no_scan_will_come.store(false);
  release_device_data();
}

void M4_data_wrapper::set_shared_buffers(ScanQueue* lidar_buffer_in, std::deque<double>* scan_time_buffer_in,
                                         ImuQueue* imu_buffer_in, MarkQueue* motor_buffer_in,
                                         std::mutex* buffer_mutex_in, double* last_lidar_time_in,
                                         double* last_imu_time_in, const double* seconds_gap_from_src_begin_in,
                                         const Eigen::Matrix4d& transform) {
  Rotating_head_data_wrapper::set_shared_buffers(lidar_buffer_in, scan_time_buffer_in, imu_buffer_in,
                                                 motor_buffer_in, buffer_mutex_in, last_lidar_time_in,
                                                 last_imu_time_in, seconds_gap_from_src_begin_in);
  motor_mount_transform = transform;
}

// A .qlslam file wins over a .qlxslam file of the same name. Folder and name are joined without a
// separator, so the folder must end in one. If neither file exists, the bare path goes to the
// device, whose open then reports the error.
std::string M4_data_wrapper::resolve_recording(const SourcePaths& paths) {
  const std::string base = paths.recording_folder + paths.recording_name;
  if (file_exists(base + ".qlslam")) return base + ".qlslam";
  if (file_exists(base + ".qlxslam")) return base + ".qlxslam";
  return base;
}

void M4_data_wrapper::open_device_data(const SourcePaths& paths) {
  // An existing device is kept whatever the paths say, so changing to another recording needs
  // reset() first.
  if (device_data) return;
  device_data = new HtZephrin(ql::common::pathFromUtf8(resolve_recording(paths)), HT_ZEPHRIN_OPEN_READ,
                              ql::common::pathFromUtf8(paths.project_temp_path), nullptr);
}

int M4_data_wrapper::prepare_source_data() {
  qlslam_data_tool.indexReset();
  const SourcePaths paths = resolve_source_paths(task_file_path);
  qlslam_data_tool.indexReset();
  const int n = qlslam_data_tool.data_correction(paths.recording_name, paths.recording_folder, paths.project_temp_path);
  open_device_data(paths);
  // The run only says "Please use M4 data!"; this line says which file and why.
  if (!device_data->opened)
    spdlog::error("the M4 recording {} cannot be read: {}", resolve_recording(paths), device_data->open_error);
  // An opened device counts as 1 whatever data_correction returned; its result only matters when
  // the open failed.
  return device_data->opened ? 1 : n;
}

void M4_data_wrapper::end_without_scans() {
  no_scan_will_come.store(true);
  flag_all_valid_pcd_has_load_finish.store(true);
}

bool M4_data_wrapper::split_recording(const SourcePaths& paths) {
  open_device_data(paths);
  device_data->decode_for_slam(ql::common::pathFromUtf8(paths.project_temp_path));
  // Closing does not delete the device: the pointer stays set until release_device_data.
  device_data->close();
  return true;
}

void M4_data_wrapper::exit_flag_to_sdk(bool flag) {
  request_feed_exit(flag, std::chrono::milliseconds(500));
  qlslam_data_tool.stopAdvace();
}

void M4_data_wrapper::feed_frames() {
  MarkQueue motor_copy;
  {
    // The lock covers only the copy, as the same mutex is handed on to the feed below.
    std::lock_guard<std::mutex> lock(*buffer_mutex);
    motor_copy = *motor_buffer;
  }
  read_lidar_data(*buffer_mutex, *lidar_buffer, *scan_time_buffer, *last_lidar_time, motor_copy);
}

void M4_data_wrapper::read_lidar_data(std::mutex& mutex, ScanQueue& scan_queue, std::deque<double>& time_queue,
                                      double& last_time, const MarkQueue& motor_records) {
  run_frame_feed(mutex, scan_queue, time_queue, last_time,
                 [&](DecoderFrame& frame, pcl::PointCloud<PointXYZIRT>& converted) {
                   // The marks are made on the frame itself so that they reach
                   // the scan as intensity -1.0, as in the M2 feed.
                   mark_grazing_points(frame);
                   converted = convert_frame_with_motor_angle(frame, motor_records, motor_mount_transform);
                 });
}
