#include "ql_cloudtint/ColoringRun.h"

#include <exception>

std::int32_t startPointCloudColoring(std::wstring taskPath) {
  (void)taskPath;
  return cloudtint::kColoringBadTask;
}
