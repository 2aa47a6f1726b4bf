#pragma once
// Labelled scenes: clouds whose class is known point by point, for the
// classifiers and the scene-control steps. Each point carries a truth code,
// an instance number (tree or storey, from 1; 0 elsewhere), an intensity from
// its material and a fixed colour of its class.
//
// Truth codes: 1 other (poles, cars, boxes, furniture, pillars), 2 ground,
// 4 trunk, 5 crown, 6 building, 12 wall, 13 floor, 14 ceiling, 18 moving.
//
// Geometry of the truth (planes, levels, trees, the terrain) is given in the
// scene frame: metres, z up, the ground at z = 0 (the forest's terrain has
// mean height 0). The cloud is in the output frame: p_out = scene_to_output *
// p_scene.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "ql_survey_synth_export.h"

namespace ql::survey {

namespace truth_code {
constexpr std::uint8_t kOther = 1;
constexpr std::uint8_t kGround = 2;
constexpr std::uint8_t kTrunk = 4;
constexpr std::uint8_t kCrown = 5;
constexpr std::uint8_t kBuilding = 6;
constexpr std::uint8_t kWall = 12;
constexpr std::uint8_t kFloor = 13;
constexpr std::uint8_t kCeiling = 14;
constexpr std::uint8_t kMoving = 18;
}  // namespace truth_code

// The codes in ascending order with their names ("other", "ground", ...).
struct TruthCodeName {
  std::uint8_t code;
  const char* name;
};
QL_SURVEY_SYNTH_EXPORT const std::vector<TruthCodeName>& truthCodeNames();
// The fixed colour of a code, 8 bits per channel (grey for an unknown code).
QL_SURVEY_SYNTH_EXPORT std::array<std::uint8_t, 3> truthCodeColour(std::uint8_t code);

enum class LabelledFrame { Scan,
                           Scene };

struct LabelledSceneOptions {
  // "rooms", "storeys", "street" or "forest".
  std::string scene = "rooms";
  std::uint64_t seed = 1;
  double spacing_m = 0.05;
  // Standard deviation of the Gaussian noise along the surface normal; the
  // noise is cut at three of them, so every surface point lies within 3 sigma
  // of its surface. Crown points fill their volume and get none.
  double noise_m = 0.005;
  // Scan: the origin at the first route point (the plot centre in the
  // forest), 1.5 m above the ground (1.0 m in the storeys). Scene: the scene
  // frame as it is.
  LabelledFrame frame = LabelledFrame::Scan;
  // Turn of the finished cloud about the x or y axis through the origin.
  double tilt_deg = 0.0;
  char tilt_axis = 'x';
  // Added last, so the cloud can lie at large coordinates.
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  // Forest: number of trees (at least 6 m apart) and the height range of the
  // terrain, metres (0: flat).
  int trees = 30;
  double relief_m = 2.0;
  // Worker threads; the points do not depend on it.
  int threads = 1;
};

struct LabelledPoint {
  Eigen::Vector3d position;  // output frame
  std::uint8_t code = 0;
  std::uint16_t instance = 0;
  std::uint8_t intensity = 0;
  std::array<std::uint8_t, 3> rgb = {};  // the class colour
};

// A tree of the street or the forest, scene frame.
struct TreeTruth {
  int id = 0;  // the instance number of its trunk and crown points
  Eigen::Vector2d base = Eigen::Vector2d::Zero();
  double ground_z_m = 0.0;  // ground height at the trunk axis
  double height_m = 0.0;    // trunk top above ground_z_m
  double trunk_radius_m = 0.0;
  Eigen::Vector3d crown_centre = Eigen::Vector3d::Zero();
  Eigen::Vector3d crown_radii = Eigen::Vector3d::Zero();  // semi-axes along x, y, z
};

// z(x, y) = sum of amplitude * sin(kx * x + ky * y + phase), scene frame.
struct TerrainWave {
  double amplitude_m = 0.0;
  double kx = 0.0;  // rad/m
  double ky = 0.0;
  double phase_rad = 0.0;
};

struct LabelledScene {
  LabelledSceneOptions options;
  std::vector<LabelledPoint> points;
  Eigen::Isometry3d scene_to_output = Eigen::Isometry3d::Identity();
  // Scene frame: the origin of the output frame before tilt and offset.
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  // Planes as (a, b, c, d) with a x + b y + c z + d = 0, (a, b, c) a unit
  // normal: the ground (flat scenes) and the wall faces (indoor scenes).
  std::vector<Eigen::Vector4d> ground_planes;
  std::vector<Eigen::Vector4d> wall_planes;
  std::vector<double> floor_levels_m;
  std::vector<double> ceiling_levels_m;
  std::vector<TreeTruth> trees;
  std::vector<TerrainWave> terrain;  // forest only
  // Point count per code, by code.
  std::vector<std::pair<std::uint8_t, std::size_t>> counts;
};

// Height of the forest terrain at (x, y).
QL_SURVEY_SYNTH_EXPORT double terrainHeight(const std::vector<TerrainWave>& waves, double x, double y);

// Builds the scene in memory; false and *error on bad options.
QL_SURVEY_SYNTH_EXPORT bool makeLabelledScene(const LabelledSceneOptions& options, LabelledScene* scene,
                                              std::string* error = nullptr);

struct LabelledFiles {
  std::string las_path;
  std::string ply_path;  // empty without PLY
  std::string truth_path;
};

// Writes <name>.las (LAS 1.2, format 3: classification = code, point source
// ID = instance, intensity, RGB = the class colour), with `ply` also
// <name>.ply (binary: x y z as doubles, intensity, red, green, blue) and
// <name>.truth.yaml. Each file under a temporary name, then renamed.
QL_SURVEY_SYNTH_EXPORT bool writeLabelledScene(const LabelledScene& scene, const std::filesystem::path& folder,
                                               const std::string& name, bool ply, LabelledFiles* files,
                                               std::string* error = nullptr);

// Arguments after the word "labelled":
//   --out <folder> --scene rooms|storeys|street|forest [--seed n] [--spacing m]
//   [--noise m] [--frame scan|scene] [--tilt-deg d --tilt-axis x|y]
//   [--offset x,y,z] [--trees n] [--relief m] [--ply] [--name s] [--threads n]
// Prints what was written as "key: value" lines; 0 on success, 2 on bad
// arguments (nothing written), 1 when the generation or a write fails.
QL_SURVEY_SYNTH_EXPORT int runLabelledCommand(const std::vector<std::string>& args, std::ostream& out,
                                              std::ostream& err);

}  // namespace ql::survey
