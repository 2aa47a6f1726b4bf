#pragma once
// The short status text that the application dialogs read from the named
// section of the product setting slam_status_section_name ("Nexorimqlslam"):
// one NUL-terminated text, written once per run without a lock. The section
// is never unlinked, so the text stays readable after the run has released
// its view.
#include <string>

#include "platform_win/SharedMemory.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// The section's name and the mapped view; both empty until
// writeSharedStatusText fills them, and again after a failure.
struct SharedTextMapping {
  std::string name;
  ql::platform::win::SharedMemoryView view;
};

// Creates or opens the section (at least text length + 1 bytes) and copies the
// text with its NUL to its start. A failure leaves the mapping empty and
// reports nothing: the run goes on.
QLSLAM_MAPPER_EXPORT void writeSharedStatusText(SharedTextMapping& mapping, const std::string& text);
// Unmaps the view, if any; the section stays.
QLSLAM_MAPPER_EXPORT void releaseSharedStatusText(SharedTextMapping& mapping);

}  // namespace ql::qlslam_mapper
