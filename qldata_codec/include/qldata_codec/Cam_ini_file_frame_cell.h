#pragma once
#include <Eigen/Geometry>
#include <cstdint>
#include <vector>

#include "qldata_codec_export.h"

// One camera frame: the camera's pose, frame number, a height value and
// fifteen further values (0-2 a second position, 3-6 a second orientation
// held w, x, y, z, 7-14 eight further values). `orientation` is held x, y, z,
// w. A move takes the value list over and leaves the source's list empty.
class QLDATA_CODEC_EXPORT Cam_ini_file_frame_cell {
 public:
  static constexpr std::size_t kValueCount = 15;

  Cam_ini_file_frame_cell();
  Cam_ini_file_frame_cell(const Cam_ini_file_frame_cell& other);
  Cam_ini_file_frame_cell(Cam_ini_file_frame_cell&& other) noexcept;
  Cam_ini_file_frame_cell& operator=(const Cam_ini_file_frame_cell& other);
  Cam_ini_file_frame_cell& operator=(Cam_ini_file_frame_cell&& other) noexcept;
  ~Cam_ini_file_frame_cell();

  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
  std::int64_t frame_number = 0;
  double height = 0.0;
  std::vector<double> value_list;
};
