// Final order of the data sets: when the run has a global shift, the data
// sets that carry it go first; breakpoint runs also record every data set's
// final position and that of the data set it continues.
#include "mapmerge_opt/mapmerge_opt.h"

#include <spdlog/spdlog.h>

#include <algorithm>

int mapmerge_opt::process_reindex_by_global_shift() {
  const bool breakpoint_run = input_transform_method == BREAKPOINT;
  if (breakpoint_run) {
    for (EachData& d : each_data) {
      d.breakpoint.shift_index = d.breakpoint.updated_index;
      d.breakpoint.shift_ref_index = d.breakpoint.updated_ref_index;
    }
  }
  if (!has_first_global_shift) return 1;
  const bool has_non_global_shift_data =
      std::any_of(each_data.begin(), each_data.end(), [](const EachData& d) { return !d.global_shift_flag; });
  spdlog::info("has_non_global_shift_data: {}", has_non_global_shift_data);
  if (!has_non_global_shift_data) return 1;

  // Stable, so the data sets keep the order of the stages before among
  // those with the same flag.
  std::stable_sort(each_data.begin(), each_data.end(),
                   [](const EachData& a, const EachData& b) { return a.global_shift_flag && !b.global_shift_flag; });
  if (breakpoint_run) {
    for (std::size_t j = 0; j < each_data.size(); ++j) {
      const int position = static_cast<int>(j);
      each_data[j].breakpoint.shift_index = position;
      for (EachData& d : each_data) {
        if (d.breakpoint.updated_ref_index == each_data[j].breakpoint.updated_index)
          d.breakpoint.shift_ref_index = position;
      }
    }
  }
  for (std::size_t k = 0; k < each_data.size(); ++k)
    spdlog::info("global shift reindex. each_data[{}].index = {}", k, each_data[k].index);
  return 1;
}
