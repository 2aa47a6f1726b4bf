#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"qlslam_recording_std", qlslam_recording_std},

      // The task file of the standard frame conversion.
      {"mapconfig_yaml", mapconfig_yaml},
  };
  return all;
}

}  // namespace ql_fuzz
