/*
 * Pins the strings held by the library's global ht_zephrin_file against literals written out here.
 * The single test reads the object without changing it, going from the table names through the
 * column names to the product and file type values. A name changed in the library therefore fails
 * here, before files written with the old name stop matching.
 */
#include "qldata_codec/_HT_ZEPHRIN_FILE.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each group is gathered into a vector so that one comparison covers it and a failure prints both
// lists. The order is the one written here, so a check ties a field to its text, not to its place
// in the struct.
TEST(_HT_ZEPHRIN_FILE, LibraryInstanceDescribesFourTablesInFileOrder) {
  const _HT_ZEPHRIN_TABLE& t = ht_zephrin_file.table;
  EXPECT_EQ((std::vector<std::string>{t.info.table_name, t.log.table_name, t.file_info.table_name,
                                      t.file_data.table_name}),
            (std::vector<std::string>{"INFO", "LOG", "FILE_INFO", "FILE_DATA"}));
  // Only the length is fixed, not the text.
  EXPECT_EQ(ht_zephrin_file.identifier.size(), 37u);

  EXPECT_EQ((std::vector<std::string>{t.info.col_product_type, t.info.col_sn}),
            (std::vector<std::string>{"PRODUCT_TYPE", "SN"}));
  const auto& pt = t.info.product_type;
  EXPECT_EQ((std::vector<std::string>{pt.m2, pt.m4, pt.k7, pt.k9}), (std::vector<std::string>{"M2", "M4", "K7", "K9"}));
  EXPECT_EQ((std::vector<std::string>{t.log.col_step_index, t.log.col_time, t.log.col_description}),
            (std::vector<std::string>{"STEP_INDEX", "TIME", "DESCRIPTION"}));

  const auto& fi = t.file_info;
  EXPECT_EQ((std::vector<std::string>{fi.col_id, fi.col_name, fi.col_encode_start_time, fi.col_encode_end_time,
                                      fi.col_part_index, fi.col_part_sum, fi.col_encode_status, fi.col_version,
                                      fi.col_encrypt_status, fi.col_description, fi.col_type, fi.col_byte_len}),
            (std::vector<std::string>{"ID", "NAME", "ENCODE_START_TIME", "ENCODE_END_TIME", "PART_INDEX", "PART_SUM",
                                      "ENCODE_STATUS", "VERSION", "ENCRYPT_STATUS", "DESCRIPTION", "TYPE",
                                      "BYTE_LEN"}));
  const auto& ft = fi.file_type;
  EXPECT_EQ((std::vector<std::string>{ft.hesai_lidar_data, ft.mid360_lidar_data, ft.imu_raw, ft.motor_raw_data, ft.rtk,
                                      ft.rtk_raw, ft.mark_points, ft.hesai_correction, ft.slam_status_log}),
            (std::vector<std::string>{"hesai_lidar_data", "mid360_lidar_data", "imu_raw", "motor_raw_data", "rtk",
                                      "rtk_raw", "mark_points", "hesai_correction", "slam_status_log"}));
  EXPECT_EQ((std::vector<std::string>{t.file_data.col_id, t.file_data.col_data}),
            (std::vector<std::string>{"ID", "DATA"}));

  // The tables are used through their common base.
  const _HT_ZEPH_FILE_TABLE_BASE& base = t.file_info;
  // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, and it compiles
  // only if the base is polymorphic.
  EXPECT_NE(dynamic_cast<const _HT_ZEPH_FILE_TABLE_FILE_INFO*>(&base), nullptr);
}
