#include "run/MappingProcess.h"

// Loop detection is not part of the run yet: the thread reports at once that
// it is done, so the end of mapping does not wait for it.
void MappingProcess::loop_thread(MappingProcess* run) {
  if (run) run->loop_thread_done_flag = true;
}
