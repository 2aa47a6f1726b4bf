// The one table from part type to sub-pack class, used by
// Base_qldata_sub_pack::New and by the copy by type of Qldata_pack.
#include "Sub_pack_classes.h"

#include <memory>

#include "Yaml_text.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Calib_params_pack.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Imu_raw_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Rtk_raw_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

namespace ql::qldata_codec {

namespace {

struct SubPackClass {
  Base_qldata_sub_pack* (*create)() = nullptr;
  Base_qldata_sub_pack* (*copy)(const Base_qldata_sub_pack& source) = nullptr;
};

// Creation by the default constructor, copy by copy assignment onto a new
// object (never by sharing).
template <class T>
SubPackClass classOf() {
  SubPackClass c;
  c.create = []() -> Base_qldata_sub_pack* { return new T(); };
  c.copy = [](const Base_qldata_sub_pack& source) -> Base_qldata_sub_pack* {
    const auto* typed = dynamic_cast<const T*>(&source);
    if (!typed) return nullptr;
    auto copy = std::make_unique<T>();
    *copy = *typed;
    return copy.release();
  };
  return c;
}

// The status document is copied as a deep copy of its node, so that the copy
// shares no document with its source (a plain copy shares it). A copy through
// its text would fail on documents the emitter cannot write readably.
SubPackClass statusYamlClass() {
  SubPackClass c = classOf<Slam_status_yaml_qldata_pack>();
  c.copy = [](const Base_qldata_sub_pack& source) -> Base_qldata_sub_pack* {
    const auto* typed = dynamic_cast<const Slam_status_yaml_qldata_pack*>(&source);
    if (!typed) return nullptr;
    auto copy = std::make_unique<Slam_status_yaml_qldata_pack>();
    copy->default_file_name = typed->default_file_name;
    copy->type = typed->type;
    copy->node = YAML::Clone(typed->node);
    return copy.release();
  };
  return c;
}

SubPackClass subPackClass(std::uint64_t type) {
  switch (type) {
    case QLDATA_BASETIME: return classOf<Basetime_qldata_pack>();
    case QLDATA_IMU_RAW: return classOf<Imu_raw_qldata_pack>();
    case QLDATA_RTK: return classOf<Rtk_qldata_pack>();
    case QLDATA_LOOP_MARKINFO: return classOf<Loop_markinfo_qldata_pack>();
    case QLDATA_MARK_POINT: return classOf<Mark_point_qldata_pack>();
    case QLDATA_SLAM_STATUS_YAML: return statusYamlClass();
    case QLDATA_VIDEO_INFO: return classOf<Video_info_qldata_pack>();
    case QLDATA_RTK_IMU_RAW: return classOf<Rtk_Imu_raw_qldata_pack>();
    case QLDATA_TRA_MATCH_MAT: return classOf<Tra_match_mat_qldata_pack>();
    case QLDATA_TRAJECTORY_INFO: return classOf<Trajectory_info_qldata_pack>();
    case QLDATA_RTK_RAW: return classOf<Rtk_raw_qldata_pack>();
    case QLDATA_TRAJECTORY_LAS: return classOf<Trajectory_las_qldata_pack>();
    case QLDATA_CAM_INI: return classOf<Cam_ini_qldata_pack>();
    case QLDATA_ALG_OUT_MARK_POINTS: return classOf<Alg_out_mark_points_qldata_pack>();
    case QLDATA_CALIB_PARAMS: return classOf<Calib_params_pack>();
    default: return {};
  }
}

}  // namespace

Base_qldata_sub_pack* copySubPackByType(const Base_qldata_sub_pack* source) {
  if (!source) return nullptr;
  const auto c = subPackClass(source->type);
  return c.copy ? c.copy(*source) : nullptr;
}

}  // namespace ql::qldata_codec

Base_qldata_sub_pack* Base_qldata_sub_pack::New(const QLDATA_SUB_FILE_TYPE& type) {
  const auto c = ql::qldata_codec::subPackClass(type);
  return c.create ? c.create() : nullptr;
}
