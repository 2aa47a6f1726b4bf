#pragma once
// The colouring job: one call colours a LAS cloud from the 360-degree camera
// of the same recording and writes the coloured cloud and a copy of the
// device data container whose camera sub-pack lists the frames used.
#include <cstdint>
#include <string>

#include "ql_cloudtint_export.h"

namespace cloudtint {

// Result codes of startPointCloudColoring.
inline constexpr std::int32_t kColoringDone = 0;           // cloud and container written
inline constexpr std::int32_t kColoringVideoProblem = 1;   // no usable video (also: wide-angle conversion done)
inline constexpr std::int32_t kColoringNoCalibration = 2;  // no usable camera calibration
inline constexpr std::int32_t kColoringMatchFailed = 3;    // the dynamic match raised an error
inline constexpr std::int32_t kColoringWriteFailed = 4;    // an output write failed, or an unexpected error
inline constexpr std::int32_t kColoringBadContainer = 5;   // container or detection networks unusable
inline constexpr std::int32_t kColoringBadTask = 6;        // task file, parameters, cloud or folders unusable

}  // namespace cloudtint

// Runs the colouring job described by the YAML task file at `taskPath` on the
// caller's thread and returns one of the codes above. Any code but 0 leaves
// neither a coloured cloud nor a container behind (a stitched panorama and,
// for code 1 after a wide-angle conversion, the converted cloud stay). Never
// throws; everything the job holds is released before it returns.
QL_CLOUDTINT_EXPORT std::int32_t startPointCloudColoring(std::wstring taskPath);

// The job reads its parameters from share/algorithmConfiguration/
// coloringConfig.yaml below the working folder. A program that keeps them
// elsewhere names the file here before the job starts; an empty path goes
// back to the working folder.
QL_CLOUDTINT_EXPORT void setColoringConfigFile(std::wstring path);
