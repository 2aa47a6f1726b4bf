/*
 * Runs the generator from arguments to finished file. The command line and the input files are
 * checked first, then the base position is settled, and only then is the document written, so a
 * rejected run leaves an existing inter.json untouched. Patching comes last because it edits the
 * file just written.
 */
#include "GnssJsonmakerMain.h"

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "FileMembers.h"
#include "HeaderReader.h"
#include "LlhToXyz.h"
#include "OptionsDocument.h"
#include "common/Utf8Path.h"

namespace gnss_jsonmaker {
namespace {

constexpr int kExitMissingPosition = -3;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: gnss_jsonmaker <base.obs> <rover.obs> <nav> <out.pos> <folder> <latitude_deg> <longitude_deg> "
    "<height> <height_offset>\n";

}  // namespace

int gnssJsonmakerMain(const std::vector<std::string>& args, std::ostream& err) {
  // Arguments beyond the ninth are ignored.
  if (args.size() < 9) {
    err << "gnss_jsonmaker: nine arguments are needed, " << args.size() << " given\n"
        << kUsage;
    return kExitUsage;
  }
  // An empty folder would put inter.json at the root of the file system.
  if (args[4].empty()) {
    err << "gnss_jsonmaker: the output folder is empty\n"
        << kUsage;
    return kExitUsage;
  }
  // The paths go into a UTF-8 document, so each must be UTF-8 text.
  for (int k = 0; k < 5; ++k) {
    try {
      // Called only for its exception; the converted text is not used.
      ql::common::utf8ToWideStrict(args[k]);
    } catch (const std::range_error&) {
      err << "gnss_jsonmaker: argument " << k + 1 << " is not valid UTF-8\n"
          << kUsage;
      return kExitUsage;
    }
  }
  // On Linux a path is its bytes: a backslash is a file-name character.
  for (int k = 0; k < 3; ++k) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(args[k]), ec)) {
      err << "gnss_jsonmaker: input file " << args[k] << " does not exist\n";
      return kExitMissingPosition;
    }
  }
  // The header must yield a position even when the arguments below replace it.
  const HeaderPosition header = read_header_position(args[0]);
  if (!header.ok) {
    err << "gnss_jsonmaker: " << header.error << "\n";
    return kExitMissingPosition;
  }
  std::array<double, 4> numbers{};
  const char* names[4] = {"latitude", "longitude", "height", "height offset"};
  for (int k = 0; k < 4; ++k) {
    const std::optional<double> value = parse_leading_double(args[5 + k]);
    if (!value) {
      err << "gnss_jsonmaker: the " << names[k] << " \"" << args[5 + k] << "\" is no number\n";
      return kExitMissingPosition;
    }
    numbers[k] = *value;
  }
  // The height is the sum of both arguments: 50 and 1.5 give 51.5.
  const std::array<double, 3> ref_llh{numbers[0] / kDegreesPerRadian, numbers[1] / kDegreesPerRadian,
                                      numbers[2] + numbers[3]};
  std::array<double, 3> refpos = header.xyz;
  // All three values being zero means that no position was given, and the header's is kept. A
  // single nonzero value is enough to replace all of X, Y and Z.
  if (ref_llh[0] != 0.0 || ref_llh[1] != 0.0 || ref_llh[2] != 0.0) refpos = llh_to_xyz(ref_llh);

  const std::string file = args[4] + "/inter.json";
  if (!write_options(file, refpos, err)) return 1;
  return patch_options_file(file, {args[0], args[1], args[2], args[3]}, err);
}

}  // namespace gnss_jsonmaker
