#pragma once
// LAS output of the survey generator's clouds: LAS 1.2, point format 3,
// millimetre scale, offsets at the hundred metres below the data (so the
// 32-bit integers stay small at any coordinate, large ones included), written
// under a temporary name and renamed.
#include <filesystem>
#include <functional>
#include <string>

#include <Eigen/Core>

#include "las/LasPoint.h"
#include "ql_survey_synth_export.h"

namespace ql::survey::detail {

// Receives one point: its position and its other fields.
using LasPointSink = std::function<void(const Eigen::Vector3d& position, const ql::las::LasPoint& fields)>;
// Hands every point of the cloud, in file order, to the sink; called twice
// (bounds, then writing), so it must give the same points both times.
using LasPointSource = std::function<void(const LasPointSink&)>;

// False and *error on a failed write (nothing is left under `path` then).
// `offset` (optional) receives the header offsets.
QL_SURVEY_SYNTH_EXPORT bool writeLasPoints(const std::filesystem::path& path, const LasPointSource& source, const char* system_identifier,
                                           const char* generating_software, Eigen::Vector3d* offset,
                                           std::string* error);

}  // namespace ql::survey::detail
