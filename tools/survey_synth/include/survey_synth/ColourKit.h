#pragma once
// Colouring kits: a data set for the point-cloud colouring with its colour
// truth. The scene's static surfaces carry known, view-independent colour
// fields; the kit renders what the 360-degree camera sees along the true
// trajectory (a panorama video, the two lens videos, or the fisheye video of
// lens 1), simulates the LiDAR cloud, and writes the container, calibration
// and task file a colouring run reads, the cloud's true colours and a sample
// of (point, frame) pairs for checking the camera model from outside.
//
// Camera model: with E = translation(XS, YS, ZS) * Rz(FAI) * Ry(OMI) *
// Rx(KA), a point p has camera coordinates E * (R(q)^-1 * (p - c), 1), c and
// q the trajectory pose (in motor mode q composed with the motor rotation
// about y: q * m^-1 for motor version 1, q * m for version 2). Panorama pixel
// (row i, column j) looks along azimuth (j + 0.5) * s from +y towards +x at
// elevation pi/2 - (i + 0.5) * s, s = 2 pi / 5760. Fisheye pixels follow lens
// 1 of the lens calibration at half resolution, shifted by COLD and ROWD.
//
// Timing: video offset o = start stamp / 1000 - b (b the base second);
// panorama and lens frame k shows time 0.2 (k - 1) + o, fisheye frame k
// shows 0.2 (k + 1) + o.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include "ql_survey_colourkit_export.h"

namespace ql::survey {

enum class KitCamera { Panorama,
                       Lenses,
                       Fisheye };

// "panorama", "lenses", "fisheye"; nullopt for another word.
QL_SURVEY_COLOURKIT_EXPORT std::optional<KitCamera> kitCameraFromName(const std::string& name);

struct ColourKitOptions {
  std::string output_dir;  // UTF-8; created when missing
  // Stem of the data set's files.
  std::string name = "kit";
  std::string preset = "rooms";
  KitCamera camera = KitCamera::Panorama;
  // 0: no motor; 1 or 2: a device with a motor of that version (loop marks
  // in the container, the motor turn in the trajectory's orientations).
  int motor_version = 0;
  // RTK and trajectory-match sub-packs; the cloud in large coordinates.
  bool alignment = false;
  // With alignment: the status says the data are already large and the
  // trajectory is written in large coordinates.
  bool big_coord = false;
  // Moving objects (a box and a person) cross the scene.
  bool moving = false;
  // A person crosses 0.9 m behind the camera during the first 3 s of the
  // walk, in full view of the first frames' middle columns (the scene's own
  // moving objects cross where the walk may not see them).
  bool person_behind = false;
  double duration_s = 15.0;
  std::uint64_t seed = 1;
  // Recording clock of trajectory time 0, whole seconds since 1970.
  std::int64_t epoch_s = 1797465600;
  // Worker threads for the LiDAR and the renders; the output does not depend
  // on it.
  int threads = 1;
  // Width of the panorama render, enlarged to 5760 x 2880 (a divisor of
  // 5760); the fisheye video is rendered at the same reduction.
  int render_width = 1440;
  // Side of the lens videos' frames.
  int lens_side = 1024;
  // (point, frame) pairs of the check sample.
  int sample_size = 2000;
};

struct ColourKitResult {
  std::string folder;
  std::string task_path;         // cfg.yaml
  std::string las_path;          // input/<name>.las
  std::string qldata_path;       // input/<name>.qldata
  std::string calibration_path;  // input/<name>.yaml
  std::string video_path;        // input/<name>.mp4; empty for lens kits
  std::vector<std::string> lens_paths;
  std::string work_folder;    // the task's temp folder
  std::string output_folder;  // the folder of the task's save path
  std::string run_folder;     // working folder of a run, with its parameters
  std::string truth_las_path;
  std::string poses_path;
  std::string camera_path;
  std::string sample_path;
  std::size_t points = 0;
  int frames = 0;
  std::size_t samples = 0;
};

// Colour limits of every rendered pixel above the target: channels 60..230,
// luma 90..190. The stand-in detection networks key these colours (RGB); the
// kit renders the sky and moving persons in them.
constexpr std::array<int, 3> kKitSkyRgb{135, 190, 228};
constexpr std::array<int, 3> kKitPersonRgb{225, 62, 178};

// True colour (RGB, 0..255 before rounding) of static surface `surface_id`
// at the point p: a smooth periodic field of about 1 m wavelength, channels
// within 95..185, clear of both key colours.
QL_SURVEY_COLOURKIT_EXPORT Eigen::Vector3d surfaceColour(int surface_id, const Eigen::Vector3d& p);

// What the kit's camera sees; built from the options as the kit builds it.
class QL_SURVEY_COLOURKIT_EXPORT ColourKitWorld {
 public:
  static std::optional<ColourKitWorld> create(const ColourKitOptions& options, std::string* error = nullptr);
  ~ColourKitWorld();
  ColourKitWorld(ColourKitWorld&&) noexcept;
  ColourKitWorld& operator=(ColourKitWorld&&) noexcept;

  // Equirectangular panorama (BGR) at trajectory time t_s, width x width / 2
  // pixels, rendered at that size.
  cv::Mat renderPanorama(double t_s, int width) const;
  // Lens frame of `side` pixels of lens 0 or 1 at t_s.
  cv::Mat renderLens(int lens, double t_s, int side) const;
  // Fisheye frame (2780 x 2780) at t_s, rendered `reduction` times smaller
  // and enlarged.
  cv::Mat renderFisheye(double t_s, int reduction) const;

  // Trajectory time that the video frame at reading position `position`
  // shows.
  double frameTime(int position) const;
  // Pixel of the kit's video (row, column as continuous values, pixel
  // centres at half steps) where the camera at t_s sees the scene point p;
  // false when p lies outside the camera's view (behind the fisheye lens or
  // outside its disc).
  bool truePixel(double t_s, const Eigen::Vector3d& p, double* row, double* col) const;
  // How much nearer than p the first surface on the line of sight from the
  // camera at t_s towards p lies (0 or less when p is seen); *dynamic tells
  // whether that surface moves.
  double occlusionDepth(double t_s, const Eigen::Vector3d& p, bool* dynamic) const;
  // Colour (RGB) that the camera at t_s sees at the continuous pixel (row,
  // col) of the video; nullopt outside the fisheye disc. *target is set when
  // the pixel shows the device's target below the camera.
  std::optional<Eigen::Vector3d> colourAtPixel(double t_s, double row, double col, bool* target = nullptr) const;

  // Camera extrinsic E of the kit's camera (panorama axes, or lens-1 axes
  // for a fisheye kit) as written in the calibration.
  const Eigen::Isometry3d& extrinsic() const;

  // The kit writer's view of the world.
  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  explicit ColourKitWorld(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes a whole kit into options.output_dir; false and *error on bad
// options or a failed write.
QL_SURVEY_COLOURKIT_EXPORT bool generateColourKit(const ColourKitOptions& options, ColourKitResult* result,
                                                  std::string* error = nullptr);

// Arguments after the word "colour-kit":
//   --out <folder> [--preset rooms|street] [--camera panorama|lenses|fisheye]
//   [--motor 1|2] [--alignment [--big-coord]] [--moving] [--person-behind] [--duration <s>]
//   [--seed <n>] [--name <name>] [--threads <n>]
QL_SURVEY_COLOURKIT_EXPORT bool parseColourKitArgs(const std::vector<std::string>& args, ColourKitOptions* options,
                                                   std::string* error);
// 0 on success, 2 on bad arguments, 1 when the generation fails. Never throws.
QL_SURVEY_COLOURKIT_EXPORT int runColourKitCommand(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err);

// Colouring result against the truth, point by point (both LAS files list
// the same points in the same order; colours 0..255).
struct ColourMetrics {
  std::size_t points = 0;
  std::size_t coloured = 0;  // not white (255, 255, 255)
  double coverage = 0.0;     // coloured / points, percent
  // Coloured points with every channel within 20 of the truth, percent of
  // the coloured points; 0 when none is coloured.
  double correct = 0.0;
  // With a key colour: coloured points within 20 of it, percent of the
  // coloured points.
  double key_share = 0.0;
};

// nullopt and *error when a file cannot be read or the point counts differ.
QL_SURVEY_COLOURKIT_EXPORT std::optional<ColourMetrics> compareColours(const std::string& result_las,
                                                                       const std::string& truth_las,
                                                                       const std::optional<std::array<int, 3>>& key,
                                                                       std::string* error = nullptr);

// Arguments after "colour-metrics": --result <las> --truth <las>
// [--min-coverage <percent>] [--min-correct <percent>] [--key R,G,B].
// Prints the figures; 0 when every target is met, 3 below a target, 2 on
// bad arguments, 1 when the files cannot be compared. Never throws.
QL_SURVEY_COLOURKIT_EXPORT int runColourMetricsCommand(const std::vector<std::string>& args, std::ostream& out,
                                                       std::ostream& err);

// Arguments after "colour-diagnose": the kit's own colour-kit arguments, then
// --records <folder> (the frame records a run wrote with
// QLX_COLOUR_FRAME_RECORDS naming that folder) --result <las> [--pictures
// <folder>]. Prints the share of right points and the wrong points by cause
// at the last frame that wrote them; with --pictures, one PNG per frame
// record (the frame at a quarter size, darkened, its points green where the
// colour they took is right and red where wrong). 0 when done, 2 on bad
// arguments, 1 when the files cannot be read. Never throws.
QL_SURVEY_COLOURKIT_EXPORT int runColourDiagnoseCommand(const std::vector<std::string>& args, std::ostream& out,
                                                        std::ostream& err);

}  // namespace ql::survey
