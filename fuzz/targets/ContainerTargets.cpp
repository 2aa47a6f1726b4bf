// Fuzz entries of the container library's readers of outside files.
#include <yaml-cpp/exceptions.h>

#include <QFile>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

#include "FuzzScratch.h"
#include "ql_fuzz/FuzzTargets.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/QLDATA_SUB_FILE_TYPE.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_calib_param_tool.h"
#include "qldata_codec/Rtk_file_version_0.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_wrapper.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"

namespace ql_fuzz {
namespace {

const char* kBasetime =
    "1700000000\r\n0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n"
    "0.200000 -1.500000 2.500000 3.500000 0.040000 0.050000 -0.060000\r\n";
const char* kAlignment =
    "1 0 0 10\r\n0 1 0 20\r\n0 0 1 30\r\n0 0 0 1\r\n0.5 0.5 0.5\r\n";
const char* kStatus = "post_proc:\r\n  already_convert_to_big_coord: false\r\nproduct_type: 1\r\nwork_mode: 0\r\n";

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The input as a file of the named part type, loaded into its sub-pack.
std::unique_ptr<Base_qldata_sub_pack> loadPart(const Scratch& s, QLDATA_SUB_FILE_TYPE type, const std::string& name,
                                               const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<Base_qldata_sub_pack> pack(Base_qldata_sub_pack::New(type));
  if (!pack || !s.write(name, data, size)) return nullptr;
  pack->load_data(s.wide(name));
  return pack;
}

}  // namespace

int qldata_container(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("in.qldata", data, size)) return 0;
  Qldata_pack pack(s.wide("in.qldata"), s.folder("work"));
  pack.encode_to_qldata(s.wide("out.qldata"), s.folder("work2"));
  Qldata_codec codec;
  codec.get_single_file_from_qldata(QLDATA_BASETIME, s.wide("basetime.txt"), s.wide("in.qldata"));
  // The file forms of merging and of the big-coordinate conversion.
  if (!s.write("align.txt", kAlignment)) return 0;
  Qldata_sub_trans_wrapper wrapper;
  wrapper.cloud_merge_wrapper(s.wide("merged.qldata"), s.wide("in.qldata"), s.wide("in.qldata"), s.folder("work3"));
  wrapper.rtk_pathalign_big_coord_wrapper(s.wide("big.qldata"), s.wide("in.qldata"), s.wide("align.txt"),
                                          s.folder("work4"));
  return 0;
}

int qldata_stream(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("in.bin", data, size)) return 0;
  // The data-stream form changed at version 53; read both generations.
  for (short version : {52, 54}) {
    QFile file(qpath(s.file("in.bin")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    Qldata_pack pack;
    pack.fromFile_MeOnly(file, version);
    QFile out(qpath(s.file("out.bin")));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) pack.toFile_MeOnly(out);
  }
  return 0;
}

int qldata_parts(const std::uint8_t* data, std::size_t size) {
  // First byte: the part type (1 to 15); the rest: the part file.
  if (size < 1) return 0;
  const auto type = static_cast<QLDATA_SUB_FILE_TYPE>(1 + data[0] % 15);
  Scratch s;
  if (!s.ok()) return 0;
  std::unique_ptr<Base_qldata_sub_pack> pack;
  try {
    pack = loadPart(s, type, "part", data + 1, size - 1);
  } catch (const YAML::ParserException&) {
    // The status part's file reader throws on a file that is no YAML.
    if (type != QLDATA_SLAM_STATUS_YAML) throw;
    return 0;
  }
  if (pack) pack->write_to_file(s.wide("back"));
  return 0;
}

int qlxslam_header(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("rec.qlxslam", data, size)) return 0;
  Rtk_calib_param_tool tool;
  try {
    tool.get_slam_status_yaml_from_qlxslam_data(s.wide("status.yaml"), s.wide("rec.qlxslam"));
  } catch (const YAML::Exception&) {
    // Documented for a part size written as a negative number.
  }
  tool.decode_old(s.wide("old.yaml"), s.wide("rec.qlxslam"));
  return 0;
}

int status_yaml(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("status.yaml", data, size) || !s.write("basetime.txt", kBasetime) ||
      !s.write("align.txt", kAlignment))
    return 0;
  const std::wstring path = s.wide("status.yaml");
  Qldata_sub_trans_wrapper wrapper;
  wrapper.has_been_transed(path);
  Rtk_calib_param_tool tool;
  try {
    tool.return_rtk_calib_param(path, RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE);
  } catch (const YAML::Exception&) {
    // Documented for a file that is no YAML or a calibration that is no list of numbers.
  }
  Slam_status_yaml_wrapper keys;
  Slam_status_yaml_qldata_pack status;
  try {
    keys.has_defined_key("already_convert_to_big_coord", path);
    status.load_data(path);
  } catch (const YAML::Exception&) {
    // Both document the YAML library's exception for a file that is no YAML.
    return 0;
  }
  keys.has_defined_key("already_convert_to_big_coord", status);
  wrapper.has_been_transed(status);

  // A container holding this status part, merged and converted in memory.
  Qldata_pack a;
  a.readd_sub_data_by_copy(&status);
  Basetime_qldata_pack basetime;
  basetime.load_data(s.wide("basetime.txt"));
  a.readd_sub_data_by_copy(&basetime);
  Tra_match_mat_qldata_pack alignment;
  alignment.load_data(s.wide("align.txt"));
  Qldata_pack merged, converted;
  wrapper.cloud_merge_wrapper(merged, a, a);
  wrapper.rtk_pathalign_big_coord_wrapper(converted, a, alignment);
  return 0;
}

int alignment_text(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("align.txt", data, size) || !s.write("basetime.txt", kBasetime)) return 0;
  const std::wstring path = s.wide("align.txt");
  Qldata_sub_trans_wrapper wrapper;
  Eigen::Affine3d T = Eigen::Affine3d::Identity();
  try {
    wrapper.get_rtk_trans_result_affine3(T, path);
  } catch (const std::invalid_argument&) {
    // Documented for a token that is no number.
  } catch (const std::out_of_range&) {
    // Documented for a number out of the double range.
  }
  Eigen::Matrix3d R;
  wrapper.get_rtk_trans_result_matrix_r(R, path);
  Eigen::Vector3d global_shift, slam_shift;
  wrapper.get_rtk_trans_global_shift_and_slam_shift(global_shift, slam_shift, path);
  wrapper.trans_basetime_file(s.wide("basetime_out.txt"), s.wide("basetime.txt"), path);
  wrapper.trans_trajectory_info_file(s.wide("tra_out.txt"), s.wide("basetime.txt"), path);
  Tra_match_mat_qldata_pack pack;
  pack.load_data(path);
  pack.write_to_file(s.wide("align_back.txt"));
  return 0;
}

int trajectory_las(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("tra.las", data, size) || !s.write("align.txt", kAlignment)) return 0;
  const std::wstring path = s.wide("tra.las");
  Trajectory_las_qldata_pack pack;
  pack.load_data(path);
  pack.flush_min_max();
  pack.write_to_file(s.wide("back.las"));
  Qldata_sub_trans_wrapper wrapper;
  wrapper.convert_Z_tralas(path, s.wide("z.las"), {0.5, 0.001, -0.002});
  wrapper.filter_tralas_by_gpstime(path, s.wide("f.las"), {0.0, 1e12});
  wrapper.trans_tra_las(s.wide("t.las"), path, s.wide("align.txt"));
  return 0;
}

int rtk_text(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("rtk.txt", data, size) || !s.write("basetime.txt", kBasetime) ||
      !s.write("status.yaml", kStatus))
    return 0;
  for (QLDATA_SUB_FILE_TYPE type : {QLDATA_RTK, QLDATA_RTK_RAW, QLDATA_RTK_IMU_RAW}) {
    std::unique_ptr<Base_qldata_sub_pack> pack(Base_qldata_sub_pack::New(type));
    if (!pack) continue;
    pack->load_data(s.wide("rtk.txt"));
    pack->write_to_file(s.wide("back.txt"));
  }
  Qldata_sub_trans_wrapper wrapper;
  wrapper.rkt_data_locked_num_valid(s.file("rtk.txt"));
  Rtk_calib_param_tool tool;
  tool.rtk_file_timestamp_matched(s.wide("rtk.txt"), s.wide("basetime.txt"));
  // The same bytes as the text and as the binary of the version-0 RTK file.
  get_rtk_encode_file_version_0(s.utf8("v0.bin"), s.utf8("rtk.txt"));
  decode_rtk_file_version_0(s.utf8("v0.txt"), s.utf8("v0.bin"));
  decode_rtk_file_version_0(s.utf8("raw.txt"), s.utf8("rtk.txt"));
  return 0;
}

}  // namespace ql_fuzz
