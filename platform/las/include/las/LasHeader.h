#pragma once
// The public header block of a LAS file, as plain fields under the names of
// the LAS format, with the file's variable length records: the reader keeps
// them and the writer writes them back after the header.
#include <cstdint>
#include <vector>

#include "platform_las_export.h"

namespace ql::las {

// One variable length record: its 54-byte header fields and its payload, whose
// size is the record length after the header.
struct PLATFORM_LAS_EXPORT LasVlr {
  std::uint16_t reserved = 0;
  char user_id[16] = {};
  std::uint16_t record_id = 0;
  char description[32] = {};
  std::vector<std::uint8_t> data;
};

struct PLATFORM_LAS_EXPORT LasHeader {
  std::uint16_t file_source_ID = 0;
  // Bit 0: GPS times are adjusted standard GPS time (else GPS week time).
  std::uint16_t global_encoding = 0;
  std::uint32_t project_ID_GUID_data_1 = 0;
  std::uint16_t project_ID_GUID_data_2 = 0;
  std::uint16_t project_ID_GUID_data_3 = 0;
  std::uint8_t project_ID_GUID_data_4[8] = {};
  std::uint8_t version_major = 1;
  std::uint8_t version_minor = 2;
  char system_identifier[32] = {};
  char generating_software[32] = {};
  std::uint16_t file_creation_day = 0;
  std::uint16_t file_creation_year = 0;
  std::uint16_t header_size = 227;
  std::uint32_t offset_to_point_data = 227;
  std::uint32_t number_of_variable_length_records = 0;
  std::uint8_t point_data_format = 0;
  std::uint16_t point_data_record_length = 20;
  // Legacy 32-bit count; 0 in a LAS 1.4 file that only fills the extended one.
  std::uint32_t number_of_point_records = 0;
  std::uint32_t number_of_points_by_return[5] = {};
  double x_scale_factor = 0.01;
  double y_scale_factor = 0.01;
  double z_scale_factor = 0.01;
  double x_offset = 0.0;
  double y_offset = 0.0;
  double z_offset = 0.0;
  double max_x = 0.0;
  double min_x = 0.0;
  double max_y = 0.0;
  double min_y = 0.0;
  double max_z = 0.0;
  double min_z = 0.0;
  // LAS 1.3 and later.
  std::uint64_t start_of_waveform_data_packet_record = 0;
  // LAS 1.4.
  std::uint64_t start_of_first_extended_variable_length_record = 0;
  std::uint32_t number_of_extended_variable_length_records = 0;
  std::uint64_t extended_number_of_point_records = 0;
  std::uint64_t extended_number_of_points_by_return[15] = {};
  // The variable length records between the header and the point data, in
  // file order (LAS 1.4 extended records at the end of a file are not held).
  // A record that the offset to the point data cuts short holds the bytes
  // before the points. The writer writes these and counts them itself.
  std::vector<LasVlr> vlrs;

  // The point count: the legacy count when it is not zero, else the extended.
  std::uint64_t pointCount() const {
    return number_of_point_records != 0 ? number_of_point_records : extended_number_of_point_records;
  }
};

}  // namespace ql::las
