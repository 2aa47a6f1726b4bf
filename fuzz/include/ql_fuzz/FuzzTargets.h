#pragma once
// Entry functions of the fuzz targets: each takes one input as bytes, feeds it
// to the parsers of one input kind and returns 0. An entry lets an exception
// escape only when a parser throws one its caller is not told to expect; the
// libFuzzer build then reports the input, and the replay test fails on it.
// Files an entry writes go below a temporary folder it creates and removes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ql_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the folder of its corpus: fuzz/corpus/<name>/
  Entry entry;
};

// The targets of the executable: every target but the standard recording
// splitter, or that one alone (src/TargetTable*.cpp).
const std::vector<Target>& targets();

// Container library: the .qldata container file, its data-stream form, the
// part files by type, the .qlxslam header, the status YAML, the alignment
// text, the trajectory LAS and the RTK texts and version-0 file.
int qldata_container(const std::uint8_t* data, std::size_t size);
int qldata_stream(const std::uint8_t* data, std::size_t size);
int qldata_parts(const std::uint8_t* data, std::size_t size);
int qlxslam_header(const std::uint8_t* data, std::size_t size);
int status_yaml(const std::uint8_t* data, std::size_t size);
int alignment_text(const std::uint8_t* data, std::size_t size);
int trajectory_las(const std::uint8_t* data, std::size_t size);
int rtk_text(const std::uint8_t* data, std::size_t size);

// Platform layers: the LAS reader, the XT packet capture and its
// angle-correction table, the device data file.
int las_reader(const std::uint8_t* data, std::size_t size);
int xt_capture(const std::uint8_t* data, std::size_t size);
int xt_correction(const std::uint8_t* data, std::size_t size);
int device_data_file(const std::uint8_t* data, std::size_t size);

// The .qlslam recording splitters of the device and the standard build.
int qlslam_recording(const std::uint8_t* data, std::size_t size);
int qlslam_recording_std(const std::uint8_t* data, std::size_t size);

// SLAM library: the parameter profile, calibration and status YAML; the IMU,
// motor and mark texts; the K7 recording splitter and capture reader; the
// map-cell cloud files.
int wembo_yaml(const std::uint8_t* data, std::size_t size);
int wembo_texts(const std::uint8_t* data, std::size_t size);
int wembo_k7(const std::uint8_t* data, std::size_t size);
int wembo_map_cells(const std::uint8_t* data, std::size_t size);

// Merge library: the tuning folder's list files, global shift, global map,
// observation and loop texts and frame-cloud cache files.
int merge_tuning(const std::uint8_t* data, std::size_t size);

// Colouring library: the task file, the colouring parameters, the
// calibration YAML, the device outline JSON and the class-name list; the
// camera metadata sidecar and the lens calibration and frame stamps read
// from it.
int colouring_inputs(const std::uint8_t* data, std::size_t size);
int camera_meta(const std::uint8_t* data, std::size_t size);

// Utility library: zip archives (listing and contained extraction) and gzip
// streams; the product settings file and the interface language file.
int zip_gzip(const std::uint8_t* data, std::size_t size);
int product_settings(const std::uint8_t* data, std::size_t size);
// Readers of the SLAM job's own inputs: the task file, the recording's IMU
// calibration and breakpoint matrix, the control-point text and spreadsheet,
// the RTK position text and the IMU-delay estimate; the task file
// mapconfig.yaml of the standard frame conversion; the video tools' IMU
// text; the survey tool's truth and result readers; the container wrapper's
// part-text readers and the conversions built on them.
int slam_task(const std::uint8_t* data, std::size_t size);
int slam_recording_texts(const std::uint8_t* data, std::size_t size);
int control_points(const std::uint8_t* data, std::size_t size);
int gnss_rtk(const std::uint8_t* data, std::size_t size);
int imu_delay(const std::uint8_t* data, std::size_t size);
int mapconfig_yaml(const std::uint8_t* data, std::size_t size);
int clipoffset_imu(const std::uint8_t* data, std::size_t size);
int survey_truth(const std::uint8_t* data, std::size_t size);
int wrapper_texts(const std::uint8_t* data, std::size_t size);

// Host stand-in: its entity files (a tree of scene objects).
int entity_file(const std::uint8_t* data, std::size_t size);
// The legacy run's sensor section files (IMU, RTK, motor and mark texts),
// its control-point file and its PCD frames; they replay with the standard
// build's targets.
int legacy_imu_text(const std::uint8_t* data, std::size_t size);
int legacy_rtk_text(const std::uint8_t* data, std::size_t size);
int legacy_motor_text(const std::uint8_t* data, std::size_t size);
int legacy_mark_text(const std::uint8_t* data, std::size_t size);
int legacy_control_points(const std::uint8_t* data, std::size_t size);
int legacy_pcd_frame(const std::uint8_t* data, std::size_t size);

}  // namespace ql_fuzz
