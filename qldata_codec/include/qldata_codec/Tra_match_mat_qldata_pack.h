#pragma once
#include <Eigen/Geometry>

#include "qldata_codec/Base_qldata_sub_pack.h"

// Type 9: the RTK alignment of a scan. A local point p maps to
// R * (p - slam_shift) + t, with R the top-left 3x3 block of `rt_matrix` and
// t (the global shift) the first three entries of its fourth column. Part
// file "rtk_tra_match_result.txt". An all-zero matrix means no alignment.
class QLDATA_CODEC_EXPORT Tra_match_mat_qldata_pack : public Base_qldata_sub_pack {
 public:
  Tra_match_mat_qldata_pack();
  Tra_match_mat_qldata_pack(const Tra_match_mat_qldata_pack& other);
  Tra_match_mat_qldata_pack& operator=(const Tra_match_mat_qldata_pack& other);
  ~Tra_match_mat_qldata_pack() override;

  void load_data(const std::wstring& path) override;
  void write_to_file(const std::wstring& path) const override;
  void fromFile_MeOnly(QFile& file, short version) override;
  void toFile_MeOnly(QFile& file) override;

  // Translate(t) * R * Translate(-slam_shift); the bottom row of `rt_matrix`
  // takes no part.
  Eigen::Affine3d return_af_3d() const;

  Eigen::Matrix4d rt_matrix = Eigen::Matrix4d::Zero();
  Eigen::Vector3d slam_shift = Eigen::Vector3d::Zero();
};
