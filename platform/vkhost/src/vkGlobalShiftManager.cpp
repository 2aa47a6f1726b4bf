/*
 * Keeps a process-wide, mutex-guarded list of recent shift and scale pairs, newest first and
 * without duplicates; GetLast returns a copy of it.
 */
#include "vkGlobalShiftManager.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<vkGlobalShiftManager::ShiftInfo>& registry() {
  static std::vector<vkGlobalShiftManager::ShiftInfo> entries;
  return entries;
}

}  // namespace

std::vector<vkGlobalShiftManager::ShiftInfo> vkGlobalShiftManager::GetLast() {
  std::lock_guard<std::mutex> lock(registryMutex());
  return registry();
}

// An exact match moves to the front instead of being added twice: storing B into A, B, C gives B,
// A, C. Beyond kMaxEntries the oldest entry drops off.
void vkGlobalShiftManager::StoreShift(const CCVector3d& shift, double scale, bool keep) {
  if (!keep) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& entries = registry();
  const auto same = std::find_if(entries.begin(), entries.end(), [&](const ShiftInfo& e) {
    return e.shift.x == shift.x && e.shift.y == shift.y && e.shift.z == shift.z && e.scale == scale;
  });
  if (same != entries.end()) entries.erase(same);
  entries.insert(entries.begin(), ShiftInfo{shift, scale});
  if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
}

void vkGlobalShiftManager::Reset() {
  std::lock_guard<std::mutex> lock(registryMutex());
  registry().clear();
}
