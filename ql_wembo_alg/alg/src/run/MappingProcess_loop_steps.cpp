// Steps of the mapping loop that later stages of the pipeline fill. Each body
// keeps the loop's contract with the least work: nothing is written.
#include "run/MappingProcess.h"

void MappingProcess::detect_head_tail_loop() {}
