#include "run/Auto_saveMap.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "run/MappingProcess.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"

void stop_source_readers(MappingProcess& run) {
  const int type = run.product_type.load();
  if (type == 1) {
    spdlog::info("m2_data_wrapper->exit_flag_to_sdk(true)");
    if (run.m2_wrapper) run.m2_wrapper->exit_flag_to_sdk(true);
    spdlog::info("m2_data_wrapper->exit_flag_to_sdk(true) done");
  } else if (type == 3) {
    spdlog::info("m4_data_wrapper->exit_flag_to_sdk(true)");
    if (run.m4_wrapper) run.m4_wrapper->exit_flag_to_sdk(true);
    spdlog::info("m4_data_wrapper->exit_flag_to_sdk(true) done");
  } else {
    spdlog::info("k7_data_wrapper->stop()");
    if (run.k7_wrapper) run.k7_wrapper->stop();
    spdlog::info("k7_data_wrapper->stop() done");
  }
}

// The mapping loop is not part of the run yet: the thread only ends the run
// as the end of mapping does, so the readers and the support threads stop.
void Auto_saveMap(MappingProcess& run) {
  try {
    stop_source_readers(run);
  } catch (const std::exception& e) {
    spdlog::error("Auto_saveMap: stopping the source failed: {}", e.what());
  } catch (...) {
    spdlog::error("Auto_saveMap: stopping the source failed");
  }
  mapping_finished_flag = true;
  run.stop_flag = true;
  run.progress_percent = 100;
}
