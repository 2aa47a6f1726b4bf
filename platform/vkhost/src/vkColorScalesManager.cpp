#include "vkColorScalesManager.h"

#include <map>
#include <mutex>

vkColorScale::Shared vkColorScalesManager::GetDefaultScale(int number) {
  static std::mutex mutex;
  // Never destroyed: scales handed out stay valid while the process exits.
  static auto* scales = new std::map<int, vkColorScale::Shared>;
  std::lock_guard<std::mutex> lock(mutex);
  vkColorScale::Shared& scale = (*scales)[number];
  if (!scale)
    scale.reset(new vkColorScale(QStringLiteral("Default scale %1").arg(number), number));
  return scale;
}
