// The folder of the SLAM run logs: one sub-folder per project below the
// product's data folder, at most ten kept.
#pragma once

#include <string>

#include "wembo_refine_export.h"

// The product's data folder (the rule the utility library's default path
// follows) + "/alg_log/slam_log/", as UTF-8 text. Nothing is created.
WEMBO_REFINE_EXPORT std::string slam_log_root();

// Creates slam_log_root() with its parents when missing; when it then holds
// ten or more entries (files and folders alike), removes the one with the
// oldest last-write time (ties: the smaller path) with everything below it;
// a failed removal is logged ("Failed to delete the history log") and
// ignored. Returns the root. Throws std::filesystem::filesystem_error when
// the root cannot be created or listed, or an entry's time cannot be read.
WEMBO_REFINE_EXPORT std::string prune_slam_logs();

// Whether a project name can name its own log folder below the root: not
// empty, not "." or "..", and neither "/" nor "\" in it.
WEMBO_REFINE_EXPORT bool is_log_folder_name(const std::string& project_name);
