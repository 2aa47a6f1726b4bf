#pragma once
// Ground-truth files written beside a synthetic survey, and their readers:
// the trajectory as text (one pose per line: time x y z qx qy qz qw) and the
// dense sample of the scene surfaces as a PCD cloud.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "survey_synth/Scene.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

// Writes poses with time_offset_s added to every time (the recording's
// epoch), times and positions to six decimals (1 µs, 1 µm). Written to a temporary name
// and renamed; false (and *error) on any failed write.
QL_SURVEY_SYNTH_EXPORT bool writeTrajectoryText(const std::filesystem::path& path,
                                                const std::vector<Pose>& poses,
                                                double time_offset_s, std::string* error = nullptr);

// Reads a pose text: blank lines and lines starting with '#' are skipped;
// a line needs eight numbers (more are ignored). A first line of a single
// number is a base time added to every later time (a SLAM run's trajectory
// text). Quaternions are normalised.
// nullopt (and *error with the line number) for a malformed line or a file
// that does not open.
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<Pose>> readTrajectoryText(
    const std::filesystem::path& path, std::string* error = nullptr);
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<Pose>> parseTrajectoryText(
    const std::string& text, std::string* error = nullptr);

// Binary PCD with fields x y z normal_x normal_y normal_z label (label = the
// surface id). Temporary name and rename; false (and *error) on failure.
QL_SURVEY_SYNTH_EXPORT bool writeScenePcd(const std::filesystem::path& path,
                                          const std::vector<SurfacePoint>& points,
                                          std::string* error = nullptr);

// Reads the x y z of any PCD (ascii, binary, binary_compressed), of an
// uncompressed LAS file (".las", scaled and offset by its header) or of a
// plain text file of "x y z ..." lines (".txt", ".xyz"). nullopt and *error
// when the file does not open or holds no x/y/z.
QL_SURVEY_SYNTH_EXPORT std::optional<std::vector<Eigen::Vector3d>> readCloudPoints(
    const std::filesystem::path& path, std::string* error = nullptr);

}  // namespace ql::survey
