#pragma once
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "deskutils/DeskutilsExport.h"
#include "deskutils/LogBase.h"

namespace KT {
namespace Utility {

// The logger of one named module of the application.
class KT_UTILITY_EXPORT LogModule : public LogBase {
 public:
  explicit LogModule(const std::string& name);

  // True when spdlog's registry holds a logger of that name.
  static bool containsLogger(const std::string& name);
  // The registered logger of that name, or an empty pointer.
  static std::shared_ptr<spdlog::logger> getLogger(const std::string& name);
};

}  // namespace Utility
}  // namespace KT
