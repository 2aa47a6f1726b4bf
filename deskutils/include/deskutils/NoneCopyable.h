#pragma once
#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Utility {

// Base of classes whose objects must never be copied (loggers, counted objects).
class KT_UTILITY_EXPORT NoneCopyable {
 public:
  NoneCopyable() = default;
  virtual ~NoneCopyable();

  NoneCopyable(const NoneCopyable&) = delete;
  NoneCopyable& operator=(const NoneCopyable&) = delete;
};

}  // namespace Utility
}  // namespace KT
