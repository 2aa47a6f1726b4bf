#include "run/MappingProcess.h"

// The dynamic-object filter is not part of the run yet: the thread has no
// frames to take and returns.
void MappingProcess::dyn_thread(MappingProcess* /*run*/) {}
