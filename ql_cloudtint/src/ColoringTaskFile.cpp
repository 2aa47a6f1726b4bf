#include "ColoringTaskFile.h"

#include <yaml-cpp/yaml.h>

#include <fstream>

#include "YamlFile.h"

namespace cloudtint {

bool readColoringTask(std::wstring path, ColoringTask& task) {
  try {
    const YAML::Node doc = loadYamlFile(path);
    // Presence is tested first, in this order, so that nothing is read from an
    // incomplete task.
    static const char* const kKeys[] = {"lasPath", "qlInfoPath", "videoPath", "caliYamlPath",
                                        "insvPath1", "insvPath2", "tempPath", "savePath"};
    for (const char* key : kKeys) {
      if (!doc[key].IsDefined())
        return false;
    }
    ColoringTask read;
    read.lasPath = doc["lasPath"].as<std::string>();
    read.qlInfoPath = doc["qlInfoPath"].as<std::string>();
    read.videoPath = doc["videoPath"].as<std::string>();
    read.caliYamlPath = doc["caliYamlPath"].as<std::string>();
    read.savePath = doc["savePath"].as<std::string>();
    read.insvPath1 = doc["insvPath1"].as<std::string>();
    read.insvPath2 = doc["insvPath2"].as<std::string>();
    read.tempPath = doc["tempPath"].as<std::string>();
    task = std::move(read);
    return true;
  } catch (const std::exception&) {
    // Not YAML, a top level that is no map, or a value that is no scalar: no
    // usable task.
    return false;
  }
}

}  // namespace cloudtint
