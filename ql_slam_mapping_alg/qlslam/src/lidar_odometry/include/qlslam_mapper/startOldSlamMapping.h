#pragma once
// The legacy SLAM run's entry. One job for one project folder (ending with a
// separator; its task file is the folder + "mapconfig.yaml"), run on the
// caller's thread: the recording is split and its LiDAR capture converted
// into numbered PCD frames on a conversion thread, while the map optimisation
// maps the frames as they appear on its three threads. Every thread is joined
// before it returns, and the run's temporary files are swept.
//
// Returns 1 after a run whose temporary folder could be listed by the sweep,
// 0 when it could not, and -1 when the run could not be carried out (the
// task file does not read or lacks a required key, the parameters do not
// load, a thread does not start); the reason is in the run log. Never throws.
// Runs must not overlap: the run's state is process-wide.
#include <string>

#include "qlslam_mapper_export.h"

QLSLAM_MAPPER_EXPORT int startOldSlamMapping(const std::string& projectFolder);
