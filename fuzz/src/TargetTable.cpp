#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"qldata_container", qldata_container},
      {"qldata_stream", qldata_stream},
      {"qldata_parts", qldata_parts},
      {"qlxslam_header", qlxslam_header},
      {"status_yaml", status_yaml},
      {"alignment_text", alignment_text},
      {"trajectory_las", trajectory_las},
      {"rtk_text", rtk_text},
      {"las_reader", las_reader},
      {"xt_capture", xt_capture},
      {"xt_correction", xt_correction},
      {"device_data_file", device_data_file},
      {"qlslam_recording", qlslam_recording},
      {"wembo_yaml", wembo_yaml},
      {"wembo_texts", wembo_texts},
      {"wembo_k7", wembo_k7},
      {"wembo_map_cells", wembo_map_cells},
      // Merge tuning folder, colouring inputs, camera sidecar, archives, settings.
      {"merge_tuning", merge_tuning},
      {"colouring_inputs", colouring_inputs},
      {"camera_meta", camera_meta},
      {"zip_gzip", zip_gzip},
      {"product_settings", product_settings},
      // The SLAM job's own inputs, the video tools, the survey tool and the
      // container wrapper's part texts.
      {"slam_task", slam_task},
      {"slam_recording_texts", slam_recording_texts},
      {"control_points", control_points},
      {"gnss_rtk", gnss_rtk},
      {"imu_delay", imu_delay},
      {"clipoffset_imu", clipoffset_imu},
      {"survey_truth", survey_truth},
      {"wrapper_texts", wrapper_texts},
      {"entity_file", entity_file},
  };
  return all;
}

}  // namespace ql_fuzz
