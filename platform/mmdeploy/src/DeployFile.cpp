/*
 * Turns a model folder's deploy.json into a ModelInfo. readDeployFolder loads the whole file and
 * hands its text to parseDeployText, which checks structure and values. The result is built in a
 * local ModelInfo and moved out at the end, so a failure leaves the caller's info as it was.
 */
#include "DeployFile.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "mmdeploy/common.h"

namespace mmdeploy {
namespace standin {

namespace {

// A whole number 0-255 written as a plain integer ("12", not "12.5" or "1e1").
bool readColourLevel(const YAML::Node& node, std::uint8_t& level) {
  if (!node.IsScalar()) return false;
  const std::string& text = node.Scalar();
  // Three digits at most keep value within 999, so it cannot overflow; "256" gets this far and
  // fails the range check below.
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return false;
  level = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace

// JSON is read with the YAML parser, of which it is a subset for these
// files: objects, lists, strings and whole numbers.
int parseDeployText(const std::string& text, ModelInfo& info) {
  ModelInfo parsed;
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) return MMDEPLOY_E_FAIL;
    const YAML::Node task = root["task"];
    const YAML::Node classes = root["classes"];
    const YAML::Node palette = root["palette"];
    // A missing key gives a node that tests false, so presence is checked before type.
    if (!task || !task.IsScalar() || !classes || !classes.IsSequence() || !palette || !palette.IsSequence())
      return MMDEPLOY_E_FAIL;
    parsed.task = task.Scalar();
    if (classes.size() == 0 || palette.size() != classes.size()) return MMDEPLOY_E_FAIL;
    for (const YAML::Node& name : classes) {
      if (!name.IsScalar()) return MMDEPLOY_E_FAIL;
      parsed.classes.push_back(name.Scalar());
    }
    for (const YAML::Node& colour : palette) {
      if (!colour.IsSequence() || colour.size() != 3) return MMDEPLOY_E_FAIL;
      std::array<std::uint8_t, 3> bgr{};
      for (std::size_t c = 0; c < 3; ++c)
        if (!readColourLevel(colour[c], bgr[c])) return MMDEPLOY_E_FAIL;
      parsed.palette.push_back(bgr);
    }
  } catch (const YAML::Exception&) {
    // Only parser errors end here; std::bad_alloc passes on to mmdeploy_model_create_by_path.
    return MMDEPLOY_E_FAIL;
  }
  info = std::move(parsed);
  return MMDEPLOY_SUCCESS;
}

int readDeployFolder(const std::filesystem::path& folder, ModelInfo& info) {
  const std::filesystem::path file = folder / "deploy.json";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return MMDEPLOY_E_FILE_NOT_EXIST;
  std::ifstream in(file, std::ios::binary);
  if (!in) return MMDEPLOY_E_FAIL;
  std::ostringstream text;
  // An empty file leaves text empty, which parses to a null node, not a map, and so gives
  // MMDEPLOY_E_FAIL.
  text << in.rdbuf();
  if (in.bad()) return MMDEPLOY_E_FAIL;
  return parseDeployText(text.str(), info);
}

}  // namespace standin
}  // namespace mmdeploy
