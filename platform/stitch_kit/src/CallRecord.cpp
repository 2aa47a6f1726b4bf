/*
 * Holds one process-wide copy of a stitcher's call record behind a mutex, and builds temporary
 * output names. Publishing overwrites the copy; reading returns it by value, so callers keep no
 * reference into the guarded data.
 */
#include "CallRecord.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/Utf8Path.h"

namespace ins_media {
namespace {

struct LastRecord {
  std::mutex mutex;
  StitchCallRecord record;
};

LastRecord& last() {
  static LastRecord instance;
  return instance;
}

}  // namespace

StitchCallRecord LastStitchCalls() {
  LastRecord& l = last();
  std::lock_guard<std::mutex> lock(l.mutex);
  return l.record;
}

namespace detail {

void publishStitchCalls(const StitchCallRecord& record) {
  LastRecord& l = last();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.record = record;
}

std::string temporaryOutputPath(const std::string& target) {
  // The process id separates processes, the counter separates calls within one: "/a/pano.mp4"
  // becomes "/a/.pano.stitching-41-0.mp4" for process 41.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path path = ql::common::pathFromUtf8(target);
  std::string extension = ql::common::pathToUtf8(path.extension());
  if (extension.empty()) extension = ".mp4";
  const std::string name = "." + ql::common::pathToUtf8(path.stem()) + ".stitching-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + extension;
  return ql::common::pathToUtf8(path.parent_path() / name);
}

}  // namespace detail
}  // namespace ins_media
