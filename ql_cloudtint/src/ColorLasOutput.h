#pragma once
// The coloured cloud as an uncompressed LAS 1.2 file of point format 3.
#include <string>
#include <vector>

#include "ql_cloudtint/ColoringPoint.h"

namespace cloudtint {

// Writes `points` to `path`: LAS 1.2, 227-byte header, no variable length
// records, format 3 (34-byte records), scale 0.0001, offsets the first point's
// coordinates truncated toward zero, every point return 1 of 1, coordinates
// rounded half away from zero, the low 16 bits of intensity, source ID and
// colour (8-bit colour values are not scaled), the low 5 bits of the class,
// count and bounds from the written points.
//
// True only for a complete, closed file. The file is written under a
// temporary name and takes `path` only then, so a failure leaves no file (and
// an older file of that name untouched). False, with the reason in *error
// (when given), for an empty list, a ".laz"/".LAZ" name (compression is not
// written), a point farther than 214748.3647 from the offset on any axis (it
// would wrap in the 32-bit coordinate), or a file that cannot be written.
bool saveColorLas(const std::vector<ColoringPoint>& points, std::wstring path, std::string* error = nullptr);

}  // namespace cloudtint
