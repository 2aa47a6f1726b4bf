// Pipeline stages that are not built yet: each logs so and fails the run.
// Every stage lives in this unit only until its own unit replaces it.
#include "mapmerge_opt/mapmerge_opt.h"

#include <spdlog/spdlog.h>

namespace {

int not_built(const char* stage) {
  spdlog::error("{} not built", stage);
  return -1;
}

}  // namespace

int mapmerge_opt::process_global_map(OpGlobalMap*) { return not_built("process_global_map"); }

int mapmerge_opt::process_optimization(OpGlobalMap*, OpPoseOptimization*, mapmerge::LoopClosure*,
                                       const mapmerge::LcConfig&) {
  return not_built("process_optimization");
}

int mapmerge_opt::process_output(OpGlobalMap*) { return not_built("process_output"); }
