#pragma once
// Owns a LAS handle of the handle API; destroying it also closes a reader or
// writer left open by an early return.
#include "las/laszip_api.h"

namespace mapmerge {

struct LaszipHandle {
  LaszipHandle() = default;
  LaszipHandle(const LaszipHandle&) = delete;
  LaszipHandle& operator=(const LaszipHandle&) = delete;
  ~LaszipHandle() {
    if (handle) laszip_destroy(handle);
  }
  // Destroys the handle now; false when that fails.
  bool destroy() {
    const laszip_POINTER h = handle;
    handle = nullptr;
    return h == nullptr || laszip_destroy(h) == 0;
  }

  laszip_POINTER handle = nullptr;
};

}  // namespace mapmerge
