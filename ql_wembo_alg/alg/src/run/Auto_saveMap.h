// The mapping thread of a SLAM run.
#pragma once

#include "wembo_refine_export.h"

class MappingProcess;

// Thread body of the mapping: consumes the sensor queues and, at the end of
// the run, stops the source, raises mapping_finished_flag and stop_flag and
// sets the progress to 100. Never throws.
WEMBO_REFINE_EXPORT void Auto_saveMap(MappingProcess& run);

// Asks the reader of the run's model to stop: M2 and M4 through their stop
// request to the decoder, every other type through the K7 reader's stop
// request. Each step is logged before and after.
WEMBO_REFINE_EXPORT void stop_source_readers(MappingProcess& run);
