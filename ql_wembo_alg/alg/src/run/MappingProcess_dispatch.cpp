// Product check of a run: hands the run's queues and settings to the reader
// of the device model and records whether its recording is usable; K7
// recordings are split here, on the caller's thread.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include "common/CrLf.h"
#include "common/Utf8Path.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/k7_data_tool.h"

namespace {

// Mounting transform of the M4 LiDAR on its motor: rotation Rz(c) Ry(b) Rx(a)
// of the profile's angles a, b, c in degrees, translation by the profile's
// offsets in metres. Missing values count as 0 (the profile of an M4 model is
// expected to carry both lists).
Eigen::Matrix4d m4_mount_transform(const std::vector<double>& angles_deg, const std::vector<double>& offsets_m) {
  constexpr double kDegPerRad = 57.295779;
  if (angles_deg.size() < 3 || offsets_m.size() < 3) {
    spdlog::info("M4 mounting: dangle_lidar_motor holds {} values, dis_lidar_motor {}; missing values taken as 0",
                 angles_deg.size(), offsets_m.size());
  }
  auto at = [](const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; };
  const Eigen::Matrix3d rotation =
      (Eigen::AngleAxisd(at(angles_deg, 2) / kDegPerRad, Eigen::Vector3d::UnitZ()) *
       Eigen::AngleAxisd(at(angles_deg, 1) / kDegPerRad, Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(at(angles_deg, 0) / kDegPerRad, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = rotation;
  transform.topRightCorner<3, 1>() = Eigen::Vector3d(at(offsets_m, 0), at(offsets_m, 1), at(offsets_m, 2));
  return transform;
}

// A whole token as a double, independent of the C locale.
bool token_to_double(const std::string& token, double& value) {
  const char* begin = token.data();
  const char* end = begin + token.size();
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && begin != end;
}

// The IMU calibration text: exactly three lines of three numbers before the
// end of the file or the first empty line. Anything else gives false.
bool read_imu_calibration(const std::string& path, std::vector<double>& rotation) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  if (!in.is_open()) return false;
  std::vector<double> values;
  int lines = 0;
  std::string line;
  while (ql::common::getLineNoCr(in, line)) {
    std::istringstream tokens(line);
    std::vector<std::string> row;
    for (std::string token; tokens >> token;) {
      if (row.size() == 3) return false;  // a fourth token
      row.push_back(token);
    }
    if (row.empty()) break;  // an empty line ends the matrix
    if (row.size() != 3 || ++lines > 3) return false;
    for (const auto& token : row) {
      double v = 0.0;
      if (!token_to_double(token, v)) return false;
      values.push_back(v);
    }
  }
  if (lines != 3) return false;
  rotation = values;
  return true;
}

std::string matrix_rows(const Eigen::Matrix3d& m) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << m;
  return out.str();
}

}  // namespace

std::int64_t MappingProcess::decode_source_data(K7_data_wrapper& reader, const std::string& recording_path,
                                                const std::string& temp_path) {
  reader.post_data_dir = temp_path;
  reader.lidar_pcap_path = temp_path + "post_data.lidar.pcap";
  reader.imu_data_path = temp_path + "post_data.imudata.txt";

  auto tool = std::make_unique<Qlslam_k7_data_tool>();
  const std::int64_t result = tool->extract_source_files(recording_path, temp_path);
  // The run's words for this ("Source data may broken!") do not name the
  // file; this line does, with the damage found.
  if (result == -1 && !tool->write_error.empty())
    spdlog::error("the K7 recording {} could not be unpacked into the temp folder: {}", recording_path,
                  tool->write_error);
  else if (result == -1)
    spdlog::error("the K7 recording {} cannot be read: {}", recording_path,
                  tool->damage.empty() ? "it is damaged" : tool->damage);

  if (tool->has_imu_calibration) {
    std::vector<double> rotation;
    if (read_imu_calibration(temp_path + "imu_calibration.txt", rotation)) {
      reader.imu_calib_rotation.insert(reader.imu_calib_rotation.end(), rotation.begin(), rotation.end());
      reader.has_imu_calib_flag = true;
    } else {
      spdlog::info("imu_calibration.txt not used: not three lines of three numbers");
    }
  }

  if (result >= 100) {
    std::printf("[WEMBO][INFO] finish decode\n");
    reader.lidar_byte_count = tool->get_file_size(temp_path + "post_data.lidar.pcap");
    std::printf("[WEMBO][INFO] get byte num = %" PRIu64 "\n", reader.lidar_byte_count);
    std::fflush(stdout);
  }
  return result;
}

std::int32_t MappingProcess::check_product_data(std::string task_path) {
  const std::int32_t type = product_type.load();
  const auto fail = [this](std::atomic<bool>& ok_flag, const char* message) {
    spdlog::info("{}", message);
    ok_flag = false;
    source_error = true;
    raise_stop();
  };
  try {
    if (type == 1) {
      m2_wrapper->task_file_path = task_path;
      m2_wrapper->preprocess = preprocess;
      m2_wrapper->minusImuDelayTime = params.minusImuDelayTime;
      m2_wrapper->set_shared_buffers(&lidar_scan_queue, &scan_time_queue, &imu_queue, &mark_queue, &buffer_mutex,
                                     &last_lidar_time, &last_imu_time, &params.seconds_gap_from_src_begin);
      if (m2_wrapper->check_source_data() > 100) fail(m2_ok_flag, "Please use M2 data!");
    } else if (type == 3) {
      m4_wrapper->task_file_path = task_path;
      m4_wrapper->preprocess = preprocess;
      m4_wrapper->minusImuDelayTime = params.minusImuDelayTime;
      Eigen::Matrix4d mount = m4_mount_transform(params.dangle_lidar_motor, params.dis_lidar_motor);
      const int r = m4_wrapper->prepare_source_data();
      params.load_calib_params(calib_params_path.empty() ? project_temp_path + "calib_params.yaml" : calib_params_path,
                               mount);
      m4_wrapper->set_shared_buffers(&lidar_scan_queue, &scan_time_queue, &imu_queue, &mark_queue, &buffer_mutex,
                                     &last_lidar_time, &last_imu_time, &params.seconds_gap_from_src_begin, mount);
      if (r != 1) fail(m4_ok_flag, "Please use M4 data!");
    } else if (type == 0) {
      k7_wrapper->preprocess = preprocess;
      const std::int64_t r = decode_source_data(*k7_wrapper, recording_path, project_temp_path);
      if (params.use_external_imu_extrin_R && k7_wrapper->has_imu_calib_flag &&
          k7_wrapper->imu_calib_rotation.size() >= 9) {
        params.extrinsic_R.assign(k7_wrapper->imu_calib_rotation.begin(), k7_wrapper->imu_calib_rotation.begin() + 9);
        const Eigen::Matrix3d rows = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(
            params.extrinsic_R.data());
        spdlog::info("Using external IMU extrinsic rotation\n{}", matrix_rows(rows));
        params.external_imu_extrin_R_applied = true;
      } else {
        params.external_imu_extrin_R_applied = false;
      }
      if (r < 100) fail(k7_ok_flag, r == -1 ? "Source data may broken!" : "Please use K7 data!");
    }
  } catch (const std::exception& e) {
    // A reader that throws has not checked the recording: the run cannot use it.
    spdlog::info("product check failed: {}", e.what());
    if (type == 1) fail(m2_ok_flag, "Please use M2 data!");
    if (type == 3) fail(m4_ok_flag, "Please use M4 data!");
    if (type == 0) fail(k7_ok_flag, "Please use K7 data!");
  }
  // The control points learn the model whatever the check found; K7 runs
  // tell them from their reader thread.
  if (type == 1 || type == 3) control_point->setProductType(type);
  return type;
}
