// Fuzz entry of the container transformation wrapper's own readers of part
// texts (base-time table, trajectory info, control points, camera frames)
// and of the conversions that carry those texts, or a container built from
// them, through heights, time filters and coordinate frames.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "FuzzScratch.h"
#include "ql_fuzz/FuzzTargets.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Pathalign_data_check_tool.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

namespace ql_fuzz {
namespace {

const char* kBasetime = "1700000000\r\n0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n";

}  // namespace

int wrapper_texts(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("in.txt", data, size) || !s.write("basetime.txt", kBasetime)) return 0;
  const std::wstring in = s.wide("in.txt");
  Qldata_sub_trans_wrapper wrapper;
  const std::vector<double> heights = {0.5, 0.001, -0.002};
  const std::vector<double> times = {0.1, 0.2, 1.0, 100.0};
  Eigen::Affine3d T = Eigen::Affine3d::Identity();
  T.translate(Eigen::Vector3d(400000.0, 3000000.0, 50.0));
  T.rotate(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()));

  // The wrapper's readers and writers of each part text.
  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> basetime_rows;
  wrapper.get_basetime_file_content(base_time, basetime_rows, in);
  wrapper.write_basetime_file(s.wide("basetime_back.txt"), base_time, basetime_rows);
  std::deque<Trajectory_info_file_cell> info_rows;
  wrapper.get_trajectory_info_content(base_time, info_rows, in);
  wrapper.write_trajectory_info_file(s.wide("info_back.txt"), base_time, info_rows);
  std::deque<Control_point_file_cell> points;
  wrapper.get_alg_out_control_point_content(points, in);
  wrapper.write_alg_out_control_point_coord(points, s.wide("points_back.txt"));
  Cam_ini_qldata_pack cameras;
  wrapper.get_cam_ini_content(cameras, in);
  wrapper.write_cam_ini_file(s.wide("cam_back.ini"), cameras);

  // The file-to-file conversions.
  wrapper.convert_Z_basetime(in, s.wide("z_basetime.txt"), heights);
  wrapper.convert_Z_trainfo(in, s.wide("z_info.txt"), heights);
  wrapper.filter_basetime_by_gpstime(in, s.wide("f_basetime.txt"), times);
  wrapper.filter_trainfo_by_gpstime(in, s.wide("f_info.txt"), times);
  wrapper.trans_alg_out_control_point_file(s.wide("t_points.txt"), T, in);
  Pathalign_data_check_tool check;
  check.data_is_right(s.utf8("in.txt"), s.utf8("basetime.txt"));

  // A container made of the text as each part, converted in memory and as a
  // file.
  std::unique_ptr<Base_qldata_sub_pack> parts[] = {
      std::make_unique<Basetime_qldata_pack>(), std::make_unique<Trajectory_info_qldata_pack>(),
      std::make_unique<Alg_out_mark_points_qldata_pack>(), std::make_unique<Cam_ini_qldata_pack>()};
  Qldata_pack pack;
  for (auto& part : parts) {
    part->load_data(in);
    pack.readd_sub_data_by_copy(part.get());
  }
  wrapper.get_trajectory_with_pos_file(s.wide("pos.txt"), *static_cast<Basetime_qldata_pack*>(parts[0].get()));
  Qldata_pack moved;
  const Eigen::Matrix4d m = T.matrix();
  wrapper.qldata_coord_trans_wrapper(moved, pack, m);
  wrapper.convert_Z_infodata_wrapper(moved, heights);
  wrapper.filter_trajectory_by_gpstime_wrapper(moved, times);
  // The file form once: every part of a container file is copied out in
  // 1 MiB blocks, which is what an input costs here; the other file forms
  // wrap the same pack forms.
  if (!pack.encode_to_qldata(s.wide("in.qldata"), s.folder("work"))) return 0;
  wrapper.qldata_coord_trans_wrapper(s.wide("moved.qldata"), s.wide("in.qldata"), Eigen::Matrix4f(m.cast<float>()),
                                     s.folder("work1"));
  return 0;
}

}  // namespace ql_fuzz
