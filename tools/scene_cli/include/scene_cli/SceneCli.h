// qlx_scene: the scene-control jobs a user runs from a shell, on clouds read
// and written through the classification driver's cloud input and output:
//   removert         moving-object removal over a map and its poses
//   distance-filter  the map points within a distance band of the trajectory
//   forest           height normalisation, terrain and tree segmentation and
//                    the tree positions of a classified cloud
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace ql::scene_cli {

inline constexpr int kCancelledExit = 3;

struct SceneOptions {
  std::string command;  // removert, distance-filter, forest
  std::string map, poses, out, region, trajectory, cloud;
  int setting = 100;
  double minDistance = 0, maxDistance = 0;
  bool negative = false;
  int groundCode = 2;
  std::vector<double> settings;  // forest p1..p9, empty: the defaults
  std::string log;
  bool verbose = false;
};

std::string sceneUsage();
bool parseSceneArguments(const std::vector<std::string>& args, SceneOptions& options, std::string& error);

// The meaning of a scene-control code.
std::string codeMeaning(int code);

// Pose rows: the numbers of each non-blank line (white space or commas
// between them). False with *error naming the line when a field is no number.
bool parsePoseRows(std::istream& in, std::vector<std::vector<double>>& rows, std::string& error);

// Runs the job; `cancel` is set by the program's SIGINT handler. Returns the
// exit code.
int runScene(const SceneOptions& options, std::ostream& out, bool terminal, std::ostream& err,
             const std::atomic<bool>& cancel);

}  // namespace ql::scene_cli
