#pragma once
// The container transformations of .qldata containers and of the part files
// taken out of them: rigid coordinate transformation (with the RTK alignment
// and the big-coordinate conversion), merging of two recordings, height
// conversion, selection of rows by GPS time, and the readers and writers of
// the part text files. Most operations exist as a pack form (on Qldata_pack
// objects in memory) and a file form (on container files, through a work
// folder and the codec). The class has no state; every call stands alone.
#include <Eigen/Geometry>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_file_cell.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Cam_ini_file_frame_cell.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Control_point_file_cell.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_file_cell.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Qldata_sub_trans_wrapper {
 public:
  Qldata_sub_trans_wrapper();
  Qldata_sub_trans_wrapper& operator=(const Qldata_sub_trans_wrapper& other);
  ~Qldata_sub_trans_wrapper();

  // ---- Row converters: positions by T (L*p + t), orientations by the
  // quaternion of R multiplied on the left. Nothing is checked.
  // Angles come back as roll/yaw in (-pi, pi], pitch in [-pi/2, pi/2].
  void convert_basetime_content(std::deque<Basetime_file_cell>& rows, const Eigen::Affine3d& T,
                                const Eigen::Matrix3d& R);
  // The quaternion is not normalised.
  void convert_trajectory_info_content(std::deque<Trajectory_info_file_cell>& rows, const Eigen::Affine3d& T,
                                       const Eigen::Matrix3d& R);
  // Position, orientation, height (as the z of T applied to (x, y, height)),
  // values 0-2 (a position) and 3-6 (a quaternion held w, x, y, z). A frame
  // with fewer than seven values keeps its value list.
  void convert_cam_ini_content(std::deque<Cam_ini_file_frame_cell>& frames, const Eigen::Affine3d& T,
                               const Eigen::Matrix3d& R);
  void convert_alg_out_control_point_coord(std::deque<Control_point_file_cell>& rows, const Eigen::Affine3d& T);

  // ---- Merge: B continues A in time (B's times moved behind A's last
  // basetime time); the status is marked "post_proc"/"merged_cloud". A's
  // status that cannot take the mark (no YAML, no map, a "post_proc" that is
  // no map) merges nothing: the result is left as it was.
  void cloud_merge_wrapper(Qldata_pack& result, const Qldata_pack& a, const Qldata_pack& b);
  // `work_folder` must be an existing empty folder; it stays filled. No
  // result is written for a status of A that cannot take the mark.
  void cloud_merge_wrapper(const std::wstring& result, const std::wstring& a, const std::wstring& b,
                           const std::wstring& work_folder);

  // ---- Height conversion: z -= P(x, y), P a polynomial of 1, 3, 6 or 10
  // coefficients (other counts change no height).
  void convert_Z_basetime(const std::wstring& in, const std::wstring& out, std::vector<double> coefficients);
  void convert_Z_trainfo(const std::wstring& in, const std::wstring& out, std::vector<double> coefficients);
  void convert_Z_tralas(const std::wstring& in, const std::wstring& out, std::vector<double> coefficients);
  void convert_Z_infodata(const std::wstring& source, const std::wstring& destination,
                          std::vector<double> coefficients);
  void convert_Z_infodata_wrapper(Qldata_pack& pack, std::vector<double> coefficients);

  // ---- GPS-time filters: keep rows and points within 0.01 of a listed time.
  void filter_basetime_by_gpstime(const std::wstring& in, const std::wstring& out, std::vector<double> times);
  void filter_trainfo_by_gpstime(const std::wstring& in, const std::wstring& out, std::vector<double> times);
  void filter_tralas_by_gpstime(const std::wstring& in, const std::wstring& out, std::vector<double> times);
  void filter_trajectory_by_gpstime(const std::wstring& source, const std::wstring& destination,
                                    std::vector<double> times);
  void filter_trajectory_by_gpstime_wrapper(Qldata_pack& pack, std::vector<double> times);

  // ---- Container coordinate transformation by a 4x4 matrix (bottom row
  // ignored). The float forms widen the matrix and call the double forms.
  void qldata_coord_trans_wrapper(Qldata_pack& result, const Qldata_pack& source, const Eigen::Matrix4d& m);
  void qldata_coord_trans_wrapper(Qldata_pack& result, const Qldata_pack& source, const Eigen::Matrix4f& m);
  void qldata_coord_trans_wrapper(const std::wstring& destination, const std::wstring& source,
                                  const Eigen::Matrix4d& m, std::wstring work_folder);
  void qldata_coord_trans_wrapper(const std::wstring& destination, const std::wstring& source,
                                  const Eigen::Matrix4f& m, std::wstring work_folder);

  // ---- Part text files. Readers append (the control-point reader
  // replaces); writers write CR LF lines, reals in "%f".
  void get_basetime_file_content(std::uint64_t& base_time, std::deque<Basetime_file_cell>& rows,
                                 const std::wstring& path);
  void write_basetime_file(const std::wstring& path, std::uint64_t base_time,
                           const std::deque<Basetime_file_cell>& rows);
  void get_trajectory_info_content(std::uint64_t& base_time, std::deque<Trajectory_info_file_cell>& rows,
                                   const std::wstring& path);
  void write_trajectory_info_file(const std::wstring& path, std::uint64_t base_time,
                                  const std::deque<Trajectory_info_file_cell>& rows);
  // Throws std::filesystem::filesystem_error ("exists") when the path cannot
  // be queried for another reason than not being found.
  void get_alg_out_control_point_content(std::deque<Control_point_file_cell>& rows, const std::wstring& path);
  // "name,x,y,z" per row with x, y, z in "%f", so big coordinates keep
  // their millimetres; no rows, no file.
  void write_alg_out_control_point_coord(const std::deque<Control_point_file_cell>& rows, const std::wstring& path);
  void get_cam_ini_content(Cam_ini_qldata_pack& pack, const std::wstring& path);
  void write_cam_ini_file(const std::wstring& path, const Cam_ini_qldata_pack& pack);
  // Extracts the container's basetime table into
  // `temp_folder` + "get_trajectory_with_pos_file_temp_path/" and writes it
  // as a pos file. Does nothing unless `temp_folder` is an empty folder
  // (a missing one throws the "is_empty" filesystem_error); removes
  // `temp_folder` after a pos file was made.
  void get_trajectory_with_pos_file(const std::wstring& out, const std::wstring& qldata,
                                    const std::wstring& temp_folder);
  void get_trajectory_with_pos_file(const std::wstring& out, const Basetime_qldata_pack& pack);

  // ---- RTK alignment result (five lines: R|t rows, the row 0 0 0 1, the
  // SLAM shift s; a local p maps to R*(p - s) + t).
  void get_rtk_trans_result_matrix_r(Eigen::Matrix3d& R, const std::wstring& path);
  // Throws std::invalid_argument("invalid stod argument") or
  // std::out_of_range("stod argument out of range") for a token that is no
  // number; T is unchanged then and for a file of fewer than 19 tokens.
  void get_rtk_trans_result_affine3(Eigen::Affine3d& T, const std::wstring& path);
  void get_rtk_trans_global_shift_and_slam_shift(Eigen::Vector3d& global_shift, Eigen::Vector3d& slam_shift,
                                                 const std::wstring& path);
  void trans_matrx_to_affined3d(Eigen::Affine3d& T, const Eigen::Matrix4d& m);
  // The file forms write nothing when the source has no rows or the
  // alignment file does not hold a whole alignment (fewer than 19 numbers, or
  // a token that is no number: logged, not thrown).
  void trans_basetime_file(const std::wstring& destination, const std::wstring& source,
                           const std::wstring& alignment);
  void trans_trajectory_info_file(const std::wstring& destination, const std::wstring& source,
                                  const std::wstring& alignment);
  // The destination LAS gets the alignment's translation as its offsets.
  void trans_tra_las(const std::wstring& destination, const std::wstring& source, const std::wstring& alignment);
  void trans_alg_out_control_point_file(const std::wstring& destination, const Eigen::Affine3d& T,
                                        const std::wstring& source);
  void trans_basetime_pack(Basetime_qldata_pack& destination, const Basetime_qldata_pack& source,
                           const Tra_match_mat_qldata_pack& alignment);
  void trans_trajectory_info_pack(Trajectory_info_qldata_pack& destination, const Trajectory_info_qldata_pack& source,
                                  const Tra_match_mat_qldata_pack& alignment);
  // `destination` must already hold a copy of the source's points.
  void trans_tra_las(Trajectory_las_qldata_pack& destination, const Trajectory_las_qldata_pack& source,
                     const Tra_match_mat_qldata_pack& alignment);
  void trans_alg_out_control_point_pack(Alg_out_mark_points_qldata_pack& destination, const Eigen::Affine3d& T,
                                        const Alg_out_mark_points_qldata_pack& source);

  // ---- Big-coordinate conversion by the RTK alignment, once per container
  // (status key "post_proc"/"already_convert_to_big_coord"). A status that
  // is no YAML, no map, or whose marker is no boolean answers false for the
  // test and converts nothing (the pack form leaves the destination as it
  // was, the file form writes no destination), with a log line.
  bool has_been_transed(const std::wstring& status_yaml);
  bool has_been_transed(const Slam_status_yaml_qldata_pack& status);
  // True when at least 50 lines of the RTK text file hold a fixed solution
  // (eighth space-separated field exactly "4").
  bool rkt_data_locked_num_valid(std::filesystem::path rtk_txt);
  void rtk_pathalign_big_coord_wrapper(Qldata_pack& destination, const Qldata_pack& source,
                                       const Tra_match_mat_qldata_pack& alignment);
  // `work_folder` must be an existing empty folder (its path ends with a
  // separator); the caller tests for the destination afterwards.
  void rtk_pathalign_big_coord_wrapper(const std::wstring& destination, const std::wstring& source,
                                       const std::wstring& alignment, const std::wstring& work_folder);

 private:
  // Whether the path opens as a readable file; never throws.
  bool file_exist(const std::wstring& path);
};
