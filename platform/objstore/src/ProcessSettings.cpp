/*
 * Holds the process-wide settings in one record behind a mutex; readers get a copy and writers
 * replace the whole record, so changing one field means read, modify, store.
 */
#include "objstore/ProcessSettings.h"

#include <mutex>

namespace objstore {
namespace {

std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}

ProcessSettings& settingsRecord() {
  static ProcessSettings s;
  return s;
}

}  // namespace

ProcessSettings processSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return settingsRecord();
}

void setProcessSettings(const ProcessSettings& settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  settingsRecord() = settings;
}

void resetProcessSettings() { setProcessSettings(ProcessSettings{}); }

}  // namespace objstore
