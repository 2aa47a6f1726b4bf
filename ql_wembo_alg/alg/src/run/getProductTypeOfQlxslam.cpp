/*
 * Works out a product code for a recording by unpacking one status file from it into an empty work
 * folder and reading a YAML key there. A file that does not open as a container is judged from its
 * first bytes instead. Results of 0 and above name a product, negative ones tell which step gave
 * up, and file system errors other than a missing path are thrown.
 */
#include "wembo_refine/getProductTypeOfQlxslam.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <fstream>
#include <string>
#include <system_error>

#include "common/ByteOrder.h"
#include "common/HtZephrinTables.h"
#include "ht_zephrin/HtZephrin.h"

namespace fs = std::filesystem;

namespace {

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

// Entry name of the slam-status part in a device-data container.
const std::string& slam_status_entry() {
  // Static, so the returned reference stays valid after the call.
  static const _HT_ZEPH_FILE_TYPE kinds;
  return kinds.slam_status_log;
}

// Older single-file recordings: the first four bytes, unsigned little-endian,
// tell M2 (100 or less) from K7. Missing bytes count as zero.
std::int32_t probe_single_file(const fs::path& recording) {
  std::array<unsigned char, 4> head{};
  std::ifstream in(recording, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto value = ql::common::load_le<std::uint32_t>(head.data());
  return value <= 100 ? 1 : 0;
}

std::int32_t code_of_product_text(const std::string& text) {
  if (text == "m2") return 1;
  if (text == "m4") return 3;
  if (text == "k9") return 2;
  return -7;
}

}  // namespace

std::int32_t getProductTypeOfQlxslam(fs::path recording, fs::path work_folder) {
  std::error_code ec;
  const auto size = fs::file_size(recording, ec);
  if (ec) {
    if (is_not_found(ec)) return -1;
    throw fs::filesystem_error("file_size", recording, ec);
  }
  if (size == 0) return -2;

  const fs::file_status work_status = fs::status(work_folder, ec);
  // A missing folder can set ec as well, so the type is tested first; otherwise -3 would turn into
  // an exception.
  if (work_status.type() == fs::file_type::not_found) return -3;
  if (ec) throw fs::filesystem_error("status", work_folder, ec);
  if (!fs::is_directory(work_status)) return -4;
  const bool empty = fs::is_empty(work_folder, ec);
  if (ec) throw fs::filesystem_error("is_empty", work_folder, ec);
  if (!empty) return -5;

  const fs::path extracted = work_folder / "slam_status.yaml";
  {
    HtZephrin container(recording, HT_ZEPHRIN_OPEN_READ, work_folder, nullptr);
    if (!container.opened) return probe_single_file(recording);
    const bool got = container.get_regular_file(extracted, slam_status_entry());
    container.close();
    if (!got) return -6;
  }

  YAML::Node status;
  try {
    std::ifstream in(extracted, std::ios::binary);
    status = YAML::Load(in);
  } catch (const YAML::Exception&) {
    return -8;  // the extracted file stays for the host to look at
  }
  // Removing the file lets the folder pass the emptiness check on the next call; a failed removal
  // is ignored.
  fs::remove(extracted, ec);

  if (!status.IsMap()) return -8;
  const YAML::Node type = status["product_type"];
  if (!type.IsDefined()) return -8;
  // A key without a value takes the unknown-text path and gives -7, while an absent key gives -8.
  if (type.IsNull()) return code_of_product_text("null");
  if (!type.IsScalar()) return -8;
  return code_of_product_text(type.Scalar());
}
