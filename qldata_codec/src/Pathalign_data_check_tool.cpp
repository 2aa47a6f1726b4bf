/*
 * Checks whether two trajectory files can be aligned: both must yield a first number, and these
 * may differ by no more than kMaxStartGap. The two checks are independent; data_is_right does not
 * call file_exist, and a failed read gives false there too. No method here uses a field, so
 * copying has nothing to carry over, and exceptions in the checks become false.
 */
#include "qldata_codec/Pathalign_data_check_tool.h"

#include <cmath>
#include <fstream>

#include "Check_file_helpers.h"
#include "common/Utf8Path.h"

namespace {
// The two trajectories of an alignment must begin within this many seconds.
constexpr double kMaxStartGap = 5.0;
}  // namespace

Pathalign_data_check_tool::Pathalign_data_check_tool() = default;

Pathalign_data_check_tool::Pathalign_data_check_tool(const Pathalign_data_check_tool& /*other*/) {}

Pathalign_data_check_tool& Pathalign_data_check_tool::operator=(const Pathalign_data_check_tool& /*other*/) {
  return *this;
}

Pathalign_data_check_tool::~Pathalign_data_check_tool() = default;

bool Pathalign_data_check_tool::file_exist(std::string path) {
  try {
    const auto p = ql::common::pathFromUtf8(path);
    // A folder opens on this platform but holds nothing to read.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return false;
    std::ifstream in(p);
    const bool good = in.good();
    in.close();
    return good;
  } catch (...) {
    return false;
  }
}

bool Pathalign_data_check_tool::data_is_right(std::string first, std::string second) {
  try {
    double second_value = 0.0;
    double first_value = 0.0;
    if (!ql::qldata_codec::readFirstNumber(ql::common::pathFromUtf8(second), second_value)) return false;
    if (!ql::qldata_codec::readFirstNumber(ql::common::pathFromUtf8(first), first_value)) return false;
    // The limit itself passes, in either direction: starts of 100.0 and 105.0 are accepted, 100.0
    // and 105.5 are not. A NaN fails the comparison and gives false.
    return std::abs(first_value - second_value) <= kMaxStartGap;
  } catch (...) {
    return false;
  }
}
