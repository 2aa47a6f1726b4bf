#pragma once
#include <cstdint>

// Part types of a .qldata container; record types, sub-pack types and map keys
// all use it and compare unsigned. Valid values are 1 to 15.
enum QLDATA_SUB_FILE_TYPE : std::uint64_t {
  QLDATA_BASETIME = 1,
  QLDATA_IMU_RAW = 2,
  QLDATA_RTK = 3,
  QLDATA_LOOP_MARKINFO = 4,
  QLDATA_MARK_POINT = 5,
  QLDATA_SLAM_STATUS_YAML = 6,
  QLDATA_VIDEO_INFO = 7,
  QLDATA_RTK_IMU_RAW = 8,
  QLDATA_TRA_MATCH_MAT = 9,
  QLDATA_TRAJECTORY_INFO = 10,
  QLDATA_RTK_RAW = 11,
  QLDATA_TRAJECTORY_LAS = 12,
  QLDATA_CAM_INI = 13,
  QLDATA_ALG_OUT_MARK_POINTS = 14,
  QLDATA_CALIB_PARAMS = 15,
};
