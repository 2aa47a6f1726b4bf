#pragma once
// The options document of a GNSS post-processing run: seven objects of fixed
// members with the base station's earth-centred position in `antpos`, and its
// writer.
#include <array>
#include <iosfwd>
#include <string>

#include <json/value.h>

namespace gnss_jsonmaker {

// The document with `refpos` (X, Y, Z in metres) as refpos1..3. Every member
// has the C++ type of its JSON type: an int member writes 2, a double 2.0.
Json::Value build_options(const std::array<double, 3>& refpos);

// Writes the document to `file` (truncating) with jsoncpp's default stream
// writer: tab indentation, " : " between key and value, sorted members, no
// final line end. When the file cannot be opened it says "Unable to open file
// for writing." on `err`, touches nothing and returns false; a write that
// fails later is reported as well and also gives false.
bool write_options(const std::string& file, const std::array<double, 3>& refpos, std::ostream& err);

}  // namespace gnss_jsonmaker
