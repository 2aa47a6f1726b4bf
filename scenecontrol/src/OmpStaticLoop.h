#pragma once
// A parallel loop over [0, n) on OpenMP's default team with a static
// schedule. The team's fork and join happen inside libgomp, which the thread
// checker cannot see; under it, each loop announces them itself, so the
// caller's writes before the loop and the workers' writes in it are ordered
// as they are at run time.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QL_OMP_LOOP_RELEASE(addr) __tsan_release(addr)
#define QL_OMP_LOOP_ACQUIRE(addr) __tsan_acquire(addr)
#else
#define QL_OMP_LOOP_RELEASE(addr) ((void)(addr))
#define QL_OMP_LOOP_ACQUIRE(addr) ((void)(addr))
#endif

namespace KT {
namespace SceneControl {

template <class Body>
void ompStaticLoop(long n, Body body) {
  char team = 0;
  QL_OMP_LOOP_RELEASE(&team);
#pragma omp parallel
  {
    QL_OMP_LOOP_ACQUIRE(&team);
#pragma omp for schedule(static)
    for (long k = 0; k < n; ++k)
      body(k);
    QL_OMP_LOOP_RELEASE(&team);
  }
  QL_OMP_LOOP_ACQUIRE(&team);
}

}  // namespace SceneControl
}  // namespace KT
