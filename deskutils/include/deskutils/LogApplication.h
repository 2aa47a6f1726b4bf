#pragma once
#include "deskutils/DeskutilsExport.h"
#include "deskutils/LogBase.h"

namespace KT {
namespace Utility {

// The process-wide logger, named "root".
class KT_UTILITY_EXPORT LogApplication : public LogBase {
 public:
  // The one object, created on the first call (safe from any thread) and
  // destroyed at process exit.
  static LogApplication* instance();

 private:
  LogApplication();
};

}  // namespace Utility
}  // namespace KT
