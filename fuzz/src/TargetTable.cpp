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
  };
  return all;
}

}  // namespace ql_fuzz
