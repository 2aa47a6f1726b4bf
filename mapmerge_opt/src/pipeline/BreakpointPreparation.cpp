#include "pipeline/BreakpointPreparation.h"

#include <spdlog/spdlog.h>

namespace mapmerge {

int prepare_breakpoint(EachData&, std::size_t i, const std::function<bool()>&) {
  spdlog::error("each_data[{}]: breakpoint preparation not built", i);
  return -1;
}

}  // namespace mapmerge
