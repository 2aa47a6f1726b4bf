/*
 * Publishes a status text in named shared memory, releasing the previously held view before
 * mapping the new one.
 */
#include "run/SharedTextMapping.h"

#include <cstring>

#include "common/ProductSettings.h"

namespace ql::qlslam_mapper {

void writeSharedStatusText(SharedTextMapping& mapping, const std::string& text) {
  releaseSharedStatusText(mapping);
  const std::string name = ql::common::productSetting(ql::common::settings::kSlamStatusSectionName);
  ql::platform::win::SharedMemoryView view = ql::platform::win::openOrCreateSharedMemory(name, text.size() + 1);
  // The terminating NUL needs a byte too: a text of 4 characters takes 5. A smaller view is closed
  // unwritten, so the copy cannot overrun it.
  if (!view || view.size < text.size() + 1) {
    ql::platform::win::closeSharedMemoryView(view);
    return;
  }
  std::memcpy(view.data, text.c_str(), text.size() + 1);
  mapping.name = name;
  mapping.view = view;
}

void releaseSharedStatusText(SharedTextMapping& mapping) {
  if (mapping.view) ql::platform::win::closeSharedMemoryView(mapping.view);
  mapping.name.clear();
}

}  // namespace ql::qlslam_mapper
