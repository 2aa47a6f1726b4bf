#pragma once
// Task-file and recording-path helpers shared by the M2 and M4 source readers.
#include <string>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "wembo_refine_export.h"

// Splits a recording path written with either separator into (name, folder):
// the folder is everything up to and including the last separator, with "/"
// as separator (empty without one); the name is the rest, with its first
// ".qlslam" removed when it is longer than six characters.
WEMBO_REFINE_EXPORT std::pair<std::string, std::string> split_recording_path(const std::string& path);

// Loads a YAML file (UTF-8 path). A file that does not exist is created empty;
// an existing file is never truncated. A file that does not open or parse
// gives an empty node ("failed to open yaml." / "yaml is error.").
WEMBO_REFINE_EXPORT YAML::Node load_yaml_file(const std::string& path);
