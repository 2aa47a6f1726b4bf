#pragma once
// Runs the built gnss_jsonmaker program and the Python helpers of the test
// folder (input writer, document table), and reads what the program wrote.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "ql_test/RunCommand.h"

namespace gnss_test {

inline std::string programPath() {
  const char* bin = std::getenv("QLX_BIN_DIR");
  return std::string(bin ? bin : "bin") + "/gnss_jsonmaker";
}

inline std::filesystem::path dataDir() {
  const char* dir = std::getenv("GNSS_JSONMAKER_TEST_DATA");
  return dir ? dir : "";
}

inline ql_test::CommandResult runJsonmaker(const std::vector<std::string>& args,
                                           const std::filesystem::path& dir = {}) {
  std::vector<std::string> argv{programPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ql_test::runCommand(argv, dir);
}

// The header position the tests write unless a case says otherwise.
inline const std::array<std::string, 3> kHeaderXyz{"-2148744.3968", "4426641.2093", "4044655.8634"};

// Writes <folder>/<base> (a RINEX 3 header whose position line is of `kind`,
// see make_inputs.py), <folder>/rover.obs and <folder>/nav.rnx. True on success.
inline bool makeInputs(const std::filesystem::path& folder, const std::string& base, const std::string& kind = "f14",
                       const std::array<std::string, 3>& xyz = kHeaderXyz) {
  const auto r =
      ql_test::runPython(dataDir() / "make_inputs.py", {folder.string(), base, xyz[0], xyz[1], xyz[2], kind});
  return r.exitCode == 0;
}

// The nine arguments of a run on the inputs of makeInputs in `folder`, with
// inter.json written there too.
inline std::vector<std::string> userArgs(const std::filesystem::path& folder, const std::string& base,
                                         const std::array<std::string, 4>& llh = {"0", "0", "0", "0"}) {
  const std::string f = folder.string();
  return {f + "/" + base, f + "/rover.obs", f + "/nav.rnx", f + "/out.pos", f, llh[0], llh[1], llh[2], llh[3]};
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
  return root;
}

inline std::array<double, 3> refposOf(const std::filesystem::path& file) {
  const Json::Value antpos = parseJson(readFile(file))["antpos"];
  return {antpos["refpos1"].asDouble(), antpos["refpos2"].asDouble(), antpos["refpos3"].asDouble()};
}

// X Y Z from `cct -d 4 +proj=cart +ellps=WGS84` for lines "lon lat h" of
// geodetic input in degrees; one triple per input line.
inline std::vector<std::array<double, 3>> cctCartesian(const std::filesystem::path& scratch,
                                                       const std::vector<std::array<double, 3>>& lon_lat_h) {
  const std::filesystem::path input = scratch / "cct_input.txt";
  {
    std::ofstream out(input);
    out.precision(17);
    for (const auto& p : lon_lat_h) out << p[0] << " " << p[1] << " " << p[2] << "\n";
  }
  const auto r = ql_test::runCommand({"cct", "-d", "4", "+proj=cart", "+ellps=WGS84", input.string()});
  std::vector<std::array<double, 3>> xyz;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::array<double, 3> p{};
    if (fields >> p[0] >> p[1] >> p[2]) xyz.push_back(p);
  }
  return xyz;
}

}  // namespace gnss_test
