/*
 * Names a module's logger at construction; lookups ask spdlog's registry, so constructing a module
 * alone does not make it found.
 */
#include "deskutils/LogModule.h"

#include <spdlog/spdlog.h>

namespace KT {
namespace Utility {

LogModule::LogModule(const std::string& name) {
  setLoggerName(name);
}

bool LogModule::containsLogger(const std::string& name) {
  return spdlog::get(name) != nullptr;
}

std::shared_ptr<spdlog::logger> LogModule::getLogger(const std::string& name) {
  return spdlog::get(name);
}

}  // namespace Utility
}  // namespace KT
