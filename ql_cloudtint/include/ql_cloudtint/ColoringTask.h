#pragma once
// The eight texts of a colouring task file, as the YAML scalars read them
// (UTF-8). "null" or an empty text marks an absent video or lens file; the run
// turns each path wide where it uses it.
#include <string>

namespace cloudtint {

struct ColoringTask {
  std::string lasPath;       // LAS cloud to colour
  std::string qlInfoPath;    // device data container of the same recording
  std::string videoPath;     // panorama or fisheye video; "null"/empty: stitch from the lens files
  std::string caliYamlPath;  // camera calibration file
  std::string savePath;      // coloured LAS file; the new container goes beside it
  std::string insvPath1;     // first lens file, or "null"/empty
  std::string insvPath2;     // second lens file, or "null"/empty
  std::string tempPath;      // work folder of the container write-back (emptied there)
};

}  // namespace cloudtint
