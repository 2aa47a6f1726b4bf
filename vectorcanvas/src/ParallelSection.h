// The one critical section of the library's parallel loops: every loop that
// merges per-iteration results into shared state does it inside this
// section, so loops running on different threads never interleave their
// merges. Only the merge goes inside: no signal, property write or log call.
#pragma once

#define VECTORCANVAS_SHARED_CRITICAL _Pragma("omp critical(vectorcanvas_shared)")
