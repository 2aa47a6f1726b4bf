// The stand-in runtime's model description, read from a model folder's
// deploy.json.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mmdeploy {
namespace standin {

struct ModelInfo {
  std::string task;
  std::vector<std::string> classes;
  std::vector<std::array<std::uint8_t, 3>> palette;  // B, G, R per class
};

// Parses the text of deploy.json: an object with a string "task", a non-empty
// list "classes" of strings and a list "palette" of one [B, G, R] triple of
// whole numbers 0-255 per class. Returns MMDEPLOY_SUCCESS or MMDEPLOY_E_FAIL.
int parseDeployText(const std::string& text, ModelInfo& info);

// Reads <folder>/deploy.json: MMDEPLOY_E_FILE_NOT_EXIST when it is not a
// regular file, MMDEPLOY_E_FAIL when it cannot be read or parsed.
int readDeployFolder(const std::filesystem::path& folder, ModelInfo& info);

}  // namespace standin
}  // namespace mmdeploy
