#pragma once
// Applies the SLAM-to-RTK alignment of a recording: on construction it runs
// the alignment and keeps its 4x4 rigid transform T; the save operations
// apply it to host clouds in memory or to a LAS file, and write the
// transform file the container library reads to move the recording's other
// parts. A point p becomes R*(p - SLAM origin) + t + RTK origin.
#include <Eigen/Core>

#include <memory>
#include <string>

#include "pathalign_export.h"

class vkHObject;
class Pathalign_tool;

class PATHALIGN_EXPORT Cloud_trans_convert {
 public:
  // The twelve slots as paths (UTF-8): 1 unused, 2 SLAM base-time text,
  // 3 RTK text, 4 input LAS, 5 unused, 6 output LAS, 7 unused, 8 motor angles,
  // 9 and 10 unused, 11 device status, 12 transform output; then the lever arm.
  Cloud_trans_convert(std::string slot1, std::string base_time, std::string rtk, std::string input_las,
                      std::string slot5, std::string output_las, std::string slot7, std::string motor,
                      std::string slot9, std::string slot10, std::string status, std::string transform_file,
                      double lever_x, double lever_y, double lever_z);
  // Slots 1, 4, 5 and 6 as host objects: reference B, reference A, target B,
  // target A (not owned).
  Cloud_trans_convert(vkHObject* reference_b, std::string base_time, std::string rtk, vkHObject* reference_a,
                      vkHObject* target_b, vkHObject* target_a, std::string slot7, std::string motor,
                      std::string slot9, std::string slot10, std::string status, std::string transform_file,
                      double lever_x, double lever_y, double lever_z);
  // Copies share the alignment tool, which is released once.
  Cloud_trans_convert(const Cloud_trans_convert&) = default;
  Cloud_trans_convert& operator=(const Cloud_trans_convert&) = default;
  virtual ~Cloud_trans_convert();

  // Runs the alignment (called by both constructors); throws what the
  // alignment throws.
  void param_init();
  // File form: converts the input LAS into the output LAS, then writes the
  // transform file.
  void save_cloud_and_trajectory_convert();
  // Object form: transforms target A (gated by reference A) and target B
  // (gated by reference B) in place, then writes the transform file.
  void save_cloud_and_trajectory_convert_in_ram();

  const Eigen::Matrix4d& transform() const { return m_transform; }
  Eigen::Vector3d rtk_origin() const;
  Eigen::Vector3d slam_origin() const;

  static std::string double_to_string(double value);
  static double round_set_wide(double value, int digits);

 private:
  friend class Cloud_trans_convert_test_access;

  void las_converte(vkHObject* target, vkHObject* reference, double ox, double oy, double oz);
  void las_converte(const std::string& output, const std::string& input, double ox, double oy, double oz);
  void save_trajectory_from_basetime_file(const std::string& output, const std::string& base_time);
  void write_trans_matrix_to_file(const std::string& path, const Eigen::Matrix4d& m);
  void get_transed_point(Eigen::MatrixXd& out, const Eigen::MatrixXd& in, const Eigen::Matrix3d& m) const;
  Eigen::Matrix3d return_matrix_R(const Eigen::Matrix4d& m) const;
  Eigen::Vector3d transformed(double x, double y, double z, double ox, double oy, double oz) const;

  vkHObject* m_reference_a = nullptr;
  vkHObject* m_target_a = nullptr;
  vkHObject* m_reference_b = nullptr;
  vkHObject* m_target_b = nullptr;
  std::string m_paths[12];
  Eigen::Matrix4d m_transform = Eigen::Matrix4d::Identity();
  Eigen::Matrix3d m_rotation_transposed = Eigen::Matrix3d::Identity();
  std::shared_ptr<Pathalign_tool> m_tool;
  double m_lever[3] = {0, 0, 0};
};
