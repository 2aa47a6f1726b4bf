#pragma once
// Packs the section files of a survey into the device's recording formats:
// the ".qlslam" recording (64-byte binary header of section lengths), the
// ".qlxslam" recording (one scrambled YAML header line listing the parts) and
// the device data file. Every writer streams the parts from disk, writes to a
// temporary name and renames, and reports a failed write.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ql_survey_synth_export.h"

namespace ql::survey {

// Paths of the section files of a ".qlslam" recording; an empty path is an
// absent section (length 0).
struct QlslamSections {
  std::string lidar_pcap;
  std::string imu_text;
  std::string gnss_text;
  std::string imu_origin_log;
  std::string correction_csv;
  std::string markinfo;
  std::string loop_markinfo;  // motor angles
  std::string basetime;
  std::string status_yaml;
  std::string video_timestamps;
  std::string rtkimu;
};

// Writes the recording; source_data_num is the number of sections present.
// False and *error when a section cannot be read, does not fit its header
// field, or the write fails.
QL_SURVEY_SYNTH_EXPORT bool writeQlslam(const std::string& path, const QlslamSections& sections,
                                        std::string* error = nullptr);

// Header line of a ".qlxslam" recording before scrambling: a one-line YAML
// map with `file_list` and `file_size_list`.
QL_SURVEY_SYNTH_EXPORT std::string qlxslamHeaderYaml(const std::vector<std::string>& names,
                                                     const std::vector<std::uint64_t>& sizes);
// XOR of byte i with the low byte of table entry i mod 7 (its own inverse).
QL_SURVEY_SYNTH_EXPORT void scrambleQlxslamHeader(std::string& line, const std::array<std::int32_t, 7>& table);

// Parts as (name stored in the header, path of the file to pack).
using NamedParts = std::vector<std::pair<std::string, std::string>>;

// Writes the recording with the header table of the product settings. False
// and *error when a part cannot be read, when a scrambled header byte would
// be a line feed (a table that does not suit the header), or on a failed
// write.
QL_SURVEY_SYNTH_EXPORT bool writeQlxslam(const std::string& path, const NamedParts& parts,
                                         std::string* error = nullptr);

// Device data file: product "M2", "M4", "K7" or "K9"; parts as (sub-file
// kind, path). False and *error on an unknown kind, an unreadable part or a
// failed write.
QL_SURVEY_SYNTH_EXPORT bool writeDeviceDataFile(const std::string& path, const std::string& product,
                                                const std::string& serial_number, const NamedParts& parts,
                                                std::string* error = nullptr);

}  // namespace ql::survey
