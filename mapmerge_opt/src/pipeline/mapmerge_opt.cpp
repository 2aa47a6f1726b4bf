/*
 * Holds the basic services of the merge object: returning its settings, data sets and log state to
 * starting values, telling whether a cancel was requested, and reading or writing a cloud file.
 * Both file methods hand the cancel check to the file code and turn its result into the same
 * codes: 1 for success, 100 for cancelled, -1 for failed.
 */
#include "mapmerge_opt/mapmerge_opt.h"

#include "map/MergeCloudFile.h"

#include "VKCoreLib/GenericProgressCallback.h"
#include "common/Utf8Path.h"

#include <spdlog/spdlog.h>

mapmerge_opt::mapmerge_opt() { reset(); }

mapmerge_opt::mapmerge_opt(const mapmerge_opt& other) = default;

mapmerge_opt& mapmerge_opt::operator=(const mapmerge_opt& other) = default;

mapmerge_opt::~mapmerge_opt() { reset(); }

// The constructor and destructor also go through here, so a member left out would keep its old
// value when the object is reused.
void mapmerge_opt::reset() {
  source_type = 1;
  merge_method = 1;
  progress_callback = nullptr;
  data_num = 0;
  each_data.clear();
  log_path.clear();
  output_path.clear();
  vehicle_flag = false;
  input_transform_method = BREAKPOINT;
  has_first_global_shift = false;
  global_shift[0] = global_shift[1] = global_shift[2] = 0.0;
  entry_error.clear();
  entry_notes.clear();
  log_file_opened = false;
  shift_from_replay = false;
}

Eigen::Vector3d mapmerge_opt::get_global_shift() const {
  return Eigen::Vector3d(global_shift[0], global_shift[1], global_shift[2]);
}

bool mapmerge_opt::get_has_first_global_shift() const { return has_first_global_shift; }

bool mapmerge_opt::cancel_requested() const {
  return progress_callback != nullptr && progress_callback->isCancelRequested();
}

// A cancel empties the caller's cloud on a save as well as on a load, so the points in memory are
// gone after a result of 100. A value outside the enum takes the failure path.
int mapmerge_opt::cloud_file_result(int result, MergeCloud& cloud, const char* failure) const {
  switch (static_cast<mapmerge::CloudFileResult>(result)) {
    case mapmerge::CloudFileResult::Ok:
      return 1;
    case mapmerge::CloudFileResult::Cancelled:
      cloud.points.clear();
      // Width and height go to zero with the points because PCL expects their product to match the
      // point count.
      cloud.width = 0;
      cloud.height = 0;
      spdlog::info("cancel");
      return 100;
    case mapmerge::CloudFileResult::Failed:
      break;
  }
  spdlog::error(failure);
  return -1;
}

// The failures name the file and the reason, so that a full disk says so.
int mapmerge_opt::save_cloud(const std::wstring& path, MergeCloud& cloud, std::uint64_t tag) {
  std::string why;
  const auto result = mapmerge::writeCloudFile(
      ql::common::pathFromWide(path), cloud, tag,
      [this] { return cancel_requested(); }, &why);
  const std::string failure = "save_cloud() failed: " + ql::common::wideToUtf8(path) + ": " + why;
  return cloud_file_result(static_cast<int>(result), cloud, failure.c_str());
}

int mapmerge_opt::load_cloud(const std::wstring& path, MergeCloud& cloud) {
  std::string why;
  const auto result =
      mapmerge::readCloudFile(
          ql::common::pathFromWide(path), cloud, [this] { return cancel_requested(); }, &why);
  const std::string failure = "load_cloud() failed: " + ql::common::wideToUtf8(path) + ": " + why;
  return cloud_file_result(static_cast<int>(result), cloud, failure.c_str());
}
