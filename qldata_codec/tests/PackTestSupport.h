/*
 * Compares two packs field by field and builds small sample packs to feed such comparisons. The
 * comparers check type, default file name and base time first, then the row count, then each row.
 * Values must match exactly, with no tolerance, so they suit binary round trips and not text
 * rounded to six decimals. The functions are inline so that several test sources can include the
 * header.
 */
#pragma once
// Comparisons of sub-pack content for the pack tests.
#include <gtest/gtest.h>

#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

namespace qltest {

inline void expectSameBasetime(const Basetime_qldata_pack& a, const Basetime_qldata_pack& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.default_file_name, b.default_file_name);
  EXPECT_EQ(a.base_time, b.base_time);
  // A size mismatch returns from this helper before the loop could index past the shorter list.
  // The calling test itself carries on.
  ASSERT_EQ(a.dq_basetime_data.size(), b.dq_basetime_data.size());
  for (std::size_t i = 0; i < a.dq_basetime_data.size(); ++i) {
    const auto& x = a.dq_basetime_data[i];
    const auto& y = b.dq_basetime_data[i];
    EXPECT_EQ((std::vector<double>{x.timestamp, x.x, x.y, x.z, x.roll, x.pitch, x.yaw}),
              (std::vector<double>{y.timestamp, y.x, y.y, y.z, y.roll, y.pitch, y.yaw}))
        << "row " << i;
  }
}

inline void expectSameTrajectoryInfo(const Trajectory_info_qldata_pack& a, const Trajectory_info_qldata_pack& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.default_file_name, b.default_file_name);
  EXPECT_EQ(a.base_time, b.base_time);
  ASSERT_EQ(a.dq_trajectory_info_data.size(), b.dq_trajectory_info_data.size());
  for (std::size_t i = 0; i < a.dq_trajectory_info_data.size(); ++i) {
    const auto& x = a.dq_trajectory_info_data[i];
    const auto& y = b.dq_trajectory_info_data[i];
    EXPECT_EQ((std::vector<double>{x.timestamp, x.x, x.y, x.z, x.quat.x(), x.quat.y(), x.quat.z(), x.quat.w()}),
              (std::vector<double>{y.timestamp, y.x, y.y, y.z, y.quat.x(), y.quat.y(), y.quat.z(), y.quat.w()}))
        << "row " << i;
    EXPECT_EQ((std::vector<int>{x.aux_int1, x.aux_int2, x.aux_int3}),
              (std::vector<int>{y.aux_int1, y.aux_int2, y.aux_int3}))
        << "row " << i;
  }
}

inline Basetime_qldata_pack sampleBasetime(std::uint64_t base_time = 1700000000) {
  Basetime_qldata_pack p;
  p.base_time = base_time;
  p.dq_basetime_data.push_back({0.1, 1.0, 2.0, 3.0, 0.01, 0.02, 0.03});
  p.dq_basetime_data.push_back({0.2, -1.5, 2.5, 3.5, 0.04, 0.05, -0.06});
  return p;
}

inline Trajectory_info_qldata_pack sampleTrajectoryInfo(std::uint64_t base_time = 1700000000) {
  Trajectory_info_qldata_pack p;
  p.base_time = base_time;
  Trajectory_info_file_cell c;
  c.timestamp = 1.5;
  c.x = 10;
  c.y = 20;
  c.z = 30;
  // Eigen's constructor takes w first, so this is w = 0.5, x = 0.1, y = 0.2, z = 0.3.
  c.quat = Eigen::Quaterniond(0.5, 0.1, 0.2, 0.3);
  c.aux_int1 = 1;
  c.aux_int2 = 2;
  c.aux_int3 = 3;
  p.dq_trajectory_info_data.push_back(c);
  // The cell is reused, so the second row keeps the position, quaternion and aux_int2 of the
  // first. The new integers cover a negative value and the largest 32-bit one.
  c.timestamp = 2.25;
  c.aux_int1 = -7;
  c.aux_int3 = 2147483647;
  p.dq_trajectory_info_data.push_back(c);
  return p;
}

}  // namespace qltest
