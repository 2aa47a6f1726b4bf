// Fuzz entries of the SLAM job's own readers of outside files: the task file,
// the IMU calibration and breakpoint matrix of a recording, the control-point
// files, the RTK position text and the IMU-delay estimate. The job's run
// object lives in the library's private layer (run/), reached here as its
// tests reach it.
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <zlib.h>

#include "FuzzScratch.h"
#include "common/ProductSettings.h"
#include "ql_fuzz/FuzzTargets.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/GnssProcess.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/getIMUDelayTime.h"

namespace ql_fuzz {
namespace {

// A complete parameter profile (every key the loader requires), so that a
// task which names it gets past the profile to its own keys. Control points
// stay off: their files have a target of their own.
const char* kProfile =
    "common: {vehicleMode: false, con_frame: false, con_frame_num: 20, cut_frame: false, "
    "cut_frame_time_interval: 0.1, time_lag_imu_to_lidar: 0.0, lidar32_optimize: false, Init_Map_Motor: true, "
    "M2_indoor_type: false, Tunnel_mode: false}\n"
    "preprocess: {lidar_type: 2, scan_line: 32, scan_rate: 10, timestamp_unit: 0, blind: 0.5, "
    "filter_size_surf: 0.3, filter_size_map: 0.3, use_imu_as_input: false, prop_at_freq_of_imu: true, "
    "check_satu: true, init_map_size: 10, point_filter_num: 2, space_down_sample: true, cube_side_length: 1000, "
    "runtime_pos_log_enable: false}\n"
    "mapping: {imu_en: true, start_in_aggressive_motion: false, extrinsic_est_en: false, imu_time_inte: 0.005, "
    "satu_acc: 3.0, satu_gyro: 35, acc_norm: 1.0, lidar_meas_cov: 0.01, acc_cov_output: 500, "
    "gyr_cov_output: 1000, b_acc_cov: 0.0001, b_gyr_cov: 0.0001, imu_meas_acc_cov: 0.1, imu_meas_omg_cov: 0.1, "
    "gyr_cov_input: 0.01, acc_cov_input: 0.1, plane_thr: 0.1, match_s: 81, fov_degree: 360, det_range: 100.0, "
    "gravity_align: true, gravity: [0.0, 0.0, -9.810], gravity_init: [0.0, 0.0, -9.810], "
    "extrinsic_T: [0.01, 0.02, 0.03], extrinsic_R: [1, 0, 0, 0, 1, 0, 0, 0, 1], "
    "extrinsic_T_PEDESTAL: [0.0, 0.0, 0.1]}\n"
    "cloud_filter: {setFilterFlag: true, slam_max_dis: 80}\n"
    "loop_closure: {dense_key_cloud: true, key_frame_dist_threshold: 1.0, key_frame_angle_threshold: 0.2, "
    "loop_closure_frequency: 1.0, loop_closure_fitness_score: 0.3, near_key_frame_num: 25, local_cloud_size: 50, "
    "near_distance: 15.0, loop_closure_duration: 30.0, gps_reconstruct_ikdtree_duration: 60.0, "
    "reconstruct_ikdtree_duration: 100.0, filter_size_ikdtree: 0.2, ds_size: 0.25, maximum_corner_num: 100, "
    "plane_merge_normal_thre: 0.2, plane_merge_dis_thre: 0.02, plane_detection_thre: 0.02, voxel_size: 2, "
    "voxel_init_num: 12, proj_image_resolution: 0.4, proj_dis_min: 0.3, proj_dis_max: 6.0, corner_thre: 12.0, "
    "descriptor_near_num: 15, descriptor_min_len: 2.0, descriptor_max_len: 30.0, "
    "non_max_suppression_radius: 2.5, std_side_resolution: 0.3, skip_near_num: 40, candidate_num: 60, "
    "sub_frame_num: 12, rough_dis_threshold: 0.04, vertex_diff_threshold: 0.8, icp_threshold: 0.35, "
    "normal_threshold: 0.2, dis_threshold: 0.4}\n"
    "gnss: {gpsEnableFlag: true, useGpsRelativePosition: false, gpsNoise: [0.1, 0.2, 0.3], useGpsElevation: true, "
    "gpsCovThreshold: 2.0, AdjacentLaserPoseDis: 1.0, AdjacentGpsPoseDis: 1.5, maxGpsInitDuration: 60, "
    "maxGpsInitDistance: 30, straightLineThreshold: 0.5, gpsAntennaPos: [0.05, -0.1, 0.2], "
    "icpRegistrationThreshold: 0.3, gpsOptInterpolationFlag: true, gpsTimeOffsetFlag: true, "
    "gpsTimeOffsetInterpolationFlag: false, gps_data_error_process_flag: true, gps_front_removal_flag: true, "
    "gps_loop_process_flag: false, gps_loop_relative_position_flag: false, "
    "gps_loop_relative_position_distance: 20.0, change_loop_thresholds_around_gps: false}\n"
    "Control_points: {ControlEnableFlag: false, ControlFilePath: /nonexistent/control.txt}\n"
    "dynamic_params: {dur0: 10, dur0_dynamic_num_match_points: 5, dur0_dynamic_serch_dis: 1.0, "
    "dur0_dynamic_max_match_point_dis: 0.5, dur0_dynamic_plane_thr: 0.1, dur1: 20, "
    "dur1_dynamic_num_match_points: 5, dur1_dynamic_serch_dis: 1.5, dur1_dynamic_max_match_point_dis: 0.6, "
    "dur1_dynamic_plane_thr: 0.1, dur2: 40, dur2_dynamic_num_match_points: 5, dur2_dynamic_serch_dis: 2.0, "
    "dur2_dynamic_max_match_point_dis: 0.7, dur2_dynamic_plane_thr: 0.2, dur3: 60, "
    "dur3_dynamic_num_match_points: 4, dur3_dynamic_serch_dis: 2.5, dur3_dynamic_max_match_point_dis: 0.8, "
    "dur3_dynamic_plane_thr: 0.2, dur4: 100, dur4_dynamic_num_match_points: 3, dur4_dynamic_serch_dis: 3.0, "
    "dur4_dynamic_max_match_point_dis: 0.9, dur4_dynamic_plane_thr: 0.3}\n"
    "match_limit_param: {th_matched_points_far_and_near_dis: 3.0, th_matched_point_and_near_dis: 0.5}\n"
    "ripples_up_sample: {flag_do_ripples_up_sample: false, th_up_sample_min_range_base: 1.0, "
    "th_up_sample_min_range_rand: 2, th_up_sample_max_range_base: 30.0, th_up_sample_max_range_rand: 5, "
    "up_sample_ratio_base: 0.5, up_sample_ratio_rand: 3, th_up_sample_intensity_diff_base: 10.0, "
    "th_up_sample_intensity_diff_rand: 4, th_up_sample_intensity_min: 5.0, th_up_sample_intensity_max: 200.0, "
    "step_up_sample: 0.05}\n";

std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Every "@DIR@" of a task becomes the scratch folder (with its final
// separator): the seeds name their profile and folders there.
std::string placeDir(std::string task, const std::string& dir) {
  const std::string mark = "@DIR@";
  for (std::size_t at = task.find(mark); at != std::string::npos; at = task.find(mark, at + dir.size()))
    task.replace(at, mark.size(), dir);
  return task;
}

// The user's data location (where the job keeps its run logs) inside the
// scratch folder for one input; built-in product settings.
class DataHome {
 public:
  explicit DataHome(const Scratch& s) {
    static const bool settings = [] {
      ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
      ::unsetenv("QLX_PRODUCT_FOLDER");
      ql::common::reloadProductSettingsFile();
      return true;
    }();
    (void)settings;
    const char* old = std::getenv("XDG_DATA_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    s.folder("home");
    ::setenv("XDG_DATA_HOME", s.utf8("home").c_str(), 1);
  }
  ~DataHome() {
    if (had_)
      ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The recording writer's header line: XOR with the product's table.
std::string scrambleHeader(std::string line) {
  const auto table = ql::common::qlxslamHeaderTable();
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char>(static_cast<unsigned char>(line[i]) ^ static_cast<unsigned char>(table[i % 7]));
  return line;
}

// A stored (uncompressed) zip archive of the given parts, as an .xlsx
// package is: local headers, data, central directory, end record.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  const auto put = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string out, directory;
  for (const auto& part : parts) {
    const std::string& name = part.first;
    const std::string& bytes = part.second;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto fields = [&](std::string& to) {
      put(to, 20, 2);    // version needed
      put(to, 0, 2);     // flags
      put(to, 0, 2);     // stored
      put(to, 0, 2);     // time
      put(to, 0x21, 2);  // date: 1980-01-01
      put(to, crc, 4);
      put(to, static_cast<std::uint32_t>(bytes.size()), 4);
      put(to, static_cast<std::uint32_t>(bytes.size()), 4);
      put(to, static_cast<std::uint32_t>(name.size()), 2);
      put(to, 0, 2);  // extra field
    };
    put(out, 0x04034b50, 4);
    fields(out);
    out += name;
    out += bytes;
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // version made by
    fields(directory);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    put(directory, offset, 4);
    directory += name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, static_cast<std::uint32_t>(parts.size()), 2);
  put(out, static_cast<std::uint32_t>(parts.size()), 2);
  put(out, static_cast<std::uint32_t>(directory.size()), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

// A workbook package around the given worksheet part, with two shared
// strings.
std::string workbookWithSheet(const std::string& sheet) {
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  return storedZip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           rels + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"" +
           rels + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           rels + "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rels +
           "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<si><t>P1</t></si><si><r><t>12</t></r><r><t>.5</t></r></si></sst>"},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

}  // namespace

int slam_task(const std::uint8_t* data, std::size_t size) {
  // The bytes as the task file the host writes for a job; "@DIR@" names the
  // scratch folder, which holds a complete profile.
  Scratch s;
  if (!s.ok()) return 0;
  const std::string dir = s.path().string() + "/";
  if (!s.write("profile.yaml", kProfile) || !s.write("task.yaml", placeDir(text(data, size), dir))) return 0;
  s.folder("temp");
  DataHome home(s);
  // A run object is costly to make (its front end reserves its buffers), so
  // one serves every input; the set-up's only carried state, its two result
  // streams, is closed after each.
  static MappingProcess& run = *new MappingProcess;
  run.profile_setup(s.utf8("task.yaml"));
  run.lidar_frame_info_stream.close();
  run.match_result_stream.close();
  return 0;
}

int slam_recording_texts(const std::uint8_t* data, std::size_t size) {
  // The bytes as the recording's imu_calibration.txt (inside a K7 recording,
  // split as the job splits it) and as the device status file the breakpoint
  // matrix is read from.
  Scratch s;
  if (!s.ok()) return 0;
  const std::string calibration = text(data, size);
  const std::string header = "{file_list: [\"post_data.lidar.pcap\", \"imu_calibration.txt\"], file_size_list: [4, " +
                             std::to_string(calibration.size()) + "]}";
  if (!s.write("site.qlxslam", scrambleHeader(header) + "\n" + "pcap" + calibration) ||
      !s.write("slam_status_log.yaml", data, size))
    return 0;
  s.folder("job");
  {
    // The split keeps no state in the run object; one serves every input.
    static MappingProcess& run = *new MappingProcess;
    K7_data_wrapper reader;
    run.decode_source_data(reader, s.utf8("site.qlxslam"), s.utf8("job") + "/");
  }
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
  MappingProcess::read_breakpoint_matrix(s.utf8("slam_status_log.yaml"), matrix);
  return 0;
}

int control_points(const std::uint8_t* data, std::size_t size) {
  // The bytes as the control-point text, as the spreadsheet file and as the
  // worksheet of a workbook, each read with and without the automatic
  // sorting of the profile.
  Scratch s;
  if (!s.ok() || !s.write("points.txt", data, size) || !s.write("points.xlsx", data, size) ||
      !s.write("sheet.xlsx", workbookWithSheet(text(data, size))))
    return 0;
  for (const char* name : {"points.txt", "points.xlsx", "sheet.xlsx"}) {
    for (bool sorting : {true, false}) {
      Control_Point points;
      points.loadControlPoints(s.utf8(name), true, sorting);
    }
  }
  return 0;
}

int gnss_rtk(const std::uint8_t* data, std::size_t size) {
  // The bytes as the recording's RTK position text (post_data.rtk.txt), read
  // and filtered as the run prepares it, then tied to a straight 30 m SLAM
  // track and looked up along it, for a K7 and an M2 (with motor samples).
  Scratch s;
  if (!s.ok() || !s.write("post_data.rtk.txt", data, size)) return 0;
  const double base_time = 100.0;
  GnssProcess::PoseList poses;
  std::vector<double> times;
  for (int i = 0; i <= 30; ++i) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = i;
    poses.push_back(pose);
    times.push_back(i);
  }
  for (std::int32_t product : {0, 1}) {
    GnssProcess gnss;
    gnss.reset();
    if (product == 1) {
      std::deque<MarkInfo> motor;
      for (int i = 0; i <= 300; ++i) {
        MarkInfo sample;
        sample.time = base_time + 0.1 * i;
        sample.value = 3.0 * i;
        motor.push_back(sample);
      }
      gnss.set_time_records(motor);
    }
    gnss.set_product_type(product);
    gnss.prepare_gps_buffer(base_time, s.path().string() + "/", Eigen::Vector3d(0.01, 0.02, 0.03),
                            Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.05, -0.1, 0.2), true, true, true, 0.7f,
                            0.4f, 0.0016f, 0.0064f);
    gnss.copy_gps_buffer();
    gnss.init_rtk_alignment(poses, times);
    for (int i = 0; i <= 30; ++i) {
      GpsData fix, placed;
      if (gnss.interpolate_gps(base_time + times[i], fix, true, true))
        gnss.transform_gps_to_slam(Eigen::Quaterniond::Identity(), fix, placed);
    }
  }
  return 0;
}

int imu_delay(const std::uint8_t* data, std::size_t size) {
  // The bytes up to the first line "=====" as the motor-angle text, the rest
  // as the IMU text of the IMU-delay estimate; also each text alone through
  // its own scan.
  const std::string all = text(data, size);
  const std::string mark = "=====\n";
  const std::size_t split = all.find(mark);
  const std::string motor = split == std::string::npos ? all : all.substr(0, split);
  const std::string imu = split == std::string::npos ? all : all.substr(split + mark.size());
  Scratch s;
  if (!s.ok() || !s.write("motor.txt", motor) || !s.write("imu.txt", imu)) return 0;
  {
    GetIMUDelayTime estimator;
    if (estimator.estimate(s.utf8("motor.txt"), s.utf8("imu.txt"))) estimator.get();
  }
  {
    GetIMUDelayTime estimator;
    estimator.motor_rate = 1.0;
    estimator.motor_start_time = 0.0;
    std::istringstream in(imu);
    estimator.scan_imu(in);
  }
  return 0;
}

}  // namespace ql_fuzz
