#pragma once
// Owns a LAS handle of the handle API; destroying it also closes a reader or
// writer left open by an early return.
#include <string>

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

// The handle's last failure in the library's words, for a log line.
inline std::string las_error(const LaszipHandle& h) {
  laszip_CHAR* text = nullptr;
  if (h.handle == nullptr) return "no LAS handle";
  if (laszip_get_error(h.handle, &text) != 0 || text == nullptr || *text == '\0') return "unknown failure";
  return text;
}

}  // namespace mapmerge
