#pragma once
// Breakpoint preparation of one data set, run by the loading stage after the
// data set's cloud and trajectory are read: device mode, motor samples, and
// the breakpoint poses and clouds at both ends of the recording.
#include "mapmerge_opt/mapmerge_opt.h"

#include <cstddef>
#include <functional>

namespace mapmerge {

// 1 on success; -1 when the container lacks what the preparation reads, -4
// when a breakpoint pose cannot be found, 100 when `cancelled` answers true
// while the clouds are cut ("cancel" logged).
int prepare_breakpoint(EachData& data, std::size_t i, const std::function<bool()>& cancelled);

}  // namespace mapmerge
