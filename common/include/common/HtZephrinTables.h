#pragma once
// Names of the tables, columns and allowed values of the device data files
// that the outside device-data library reads and writes. The classes hold
// names only, never rows. The container library describes the files with them
// (qldata_codec/_HT_ZEPHRIN_FILE.h) and the device-file stand-in opens its
// tables by them, without depending on the container library.
//
// INFO       PRODUCT_TYPE (M2, M4, K7, K9), SN
// LOG        STEP_INDEX, TIME, DESCRIPTION
// FILE_INFO  ID, NAME, ENCODE_START_TIME, ENCODE_END_TIME, PART_INDEX,
//            PART_SUM, ENCODE_STATUS, VERSION, ENCRYPT_STATUS, DESCRIPTION,
//            TYPE (one of the nine file kinds), BYTE_LEN
// FILE_DATA  ID, DATA
#include <string>

#include "common/ProductSettings.h"

class _HT_ZEPH_FILE_TABLE_BASE {
 public:
  explicit _HT_ZEPH_FILE_TABLE_BASE(const char* name = "") : table_name(name) {}
  virtual ~_HT_ZEPH_FILE_TABLE_BASE() = default;

  std::string table_name;
};

// Allowed values of the INFO table's PRODUCT_TYPE column.
class _HT_ZEPH_PRODUCT_TYPE {
 public:
  virtual ~_HT_ZEPH_PRODUCT_TYPE() = default;

  std::string m2 = "M2";
  std::string m4 = "M4";
  std::string k7 = "K7";
  std::string k9 = "K9";
};

// Allowed values of the FILE_INFO table's TYPE column.
class _HT_ZEPH_FILE_TYPE {
 public:
  virtual ~_HT_ZEPH_FILE_TYPE() = default;

  std::string hesai_lidar_data = "hesai_lidar_data";
  std::string mid360_lidar_data = "mid360_lidar_data";
  std::string imu_raw = "imu_raw";
  std::string motor_raw_data = "motor_raw_data";
  std::string rtk = "rtk";
  std::string rtk_raw = "rtk_raw";
  std::string mark_points = "mark_points";
  std::string hesai_correction = "hesai_correction";
  std::string slam_status_log = "slam_status_log";
};

class _HT_ZEPH_FILE_TABLE_INFO : public _HT_ZEPH_FILE_TABLE_BASE {
 public:
  _HT_ZEPH_FILE_TABLE_INFO() : _HT_ZEPH_FILE_TABLE_BASE("INFO") {}
  ~_HT_ZEPH_FILE_TABLE_INFO() override = default;

  std::string col_product_type = "PRODUCT_TYPE";
  _HT_ZEPH_PRODUCT_TYPE product_type;
  std::string col_sn = "SN";
};

class _HT_ZEPH_FILE_TABLE_LOG : public _HT_ZEPH_FILE_TABLE_BASE {
 public:
  _HT_ZEPH_FILE_TABLE_LOG() : _HT_ZEPH_FILE_TABLE_BASE("LOG") {}
  ~_HT_ZEPH_FILE_TABLE_LOG() override = default;

  std::string col_step_index = "STEP_INDEX";
  std::string col_time = "TIME";
  std::string col_description = "DESCRIPTION";
};

class _HT_ZEPH_FILE_TABLE_FILE_INFO : public _HT_ZEPH_FILE_TABLE_BASE {
 public:
  _HT_ZEPH_FILE_TABLE_FILE_INFO() : _HT_ZEPH_FILE_TABLE_BASE("FILE_INFO") {}
  ~_HT_ZEPH_FILE_TABLE_FILE_INFO() override = default;

  std::string col_id = "ID";
  std::string col_name = "NAME";
  std::string col_encode_start_time = "ENCODE_START_TIME";
  std::string col_encode_end_time = "ENCODE_END_TIME";
  std::string col_part_index = "PART_INDEX";
  std::string col_part_sum = "PART_SUM";
  std::string col_encode_status = "ENCODE_STATUS";
  std::string col_version = "VERSION";
  std::string col_encrypt_status = "ENCRYPT_STATUS";
  std::string col_description = "DESCRIPTION";
  std::string col_type = "TYPE";
  std::string col_byte_len = "BYTE_LEN";
  _HT_ZEPH_FILE_TYPE file_type;
};

class _HT_ZEPH_FILE_TABLE_FILE_DATA : public _HT_ZEPH_FILE_TABLE_BASE {
 public:
  _HT_ZEPH_FILE_TABLE_FILE_DATA() : _HT_ZEPH_FILE_TABLE_BASE("FILE_DATA") {}
  ~_HT_ZEPH_FILE_TABLE_FILE_DATA() override = default;

  std::string col_id = "ID";
  std::string col_data = "DATA";
};

// The four tables of a file of the family, in file order.
class _HT_ZEPHRIN_TABLE {
 public:
  virtual ~_HT_ZEPHRIN_TABLE() = default;

  _HT_ZEPH_FILE_TABLE_INFO info;
  _HT_ZEPH_FILE_TABLE_LOG log;
  _HT_ZEPH_FILE_TABLE_FILE_INFO file_info;
  _HT_ZEPH_FILE_TABLE_FILE_DATA file_data;
};

class _HT_ZEPHRIN_FILE {
 public:
  // The identifying text is the product's built-in one: the library-wide
  // description is built while the library loads, before settings may be read.
  _HT_ZEPHRIN_FILE() : identifier(ql::common::settings::kZephrinFileIdentifier.builtin) {}
  virtual ~_HT_ZEPHRIN_FILE() = default;

  std::string identifier;
  _HT_ZEPHRIN_TABLE table;
};
