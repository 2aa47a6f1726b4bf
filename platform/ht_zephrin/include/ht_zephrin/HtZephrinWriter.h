#pragma once
// Makes device data files for tests and sample-data tools.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform_ht_zephrin_export.h"

namespace ht_zephrin {

struct PLATFORM_HT_ZEPHRIN_EXPORT SubFile {
  std::string kind;  // one of file_kinds()
  std::string name;  // stored in FILE_INFO.NAME; informative only
  std::vector<char> bytes;
  // When set, the contents are this file's, read one stored part at a time
  // while writing (bytes is then unused), so a large capture is never held
  // in memory whole.
  std::filesystem::path source;
};

class PLATFORM_HT_ZEPHRIN_EXPORT HtZephrinWriter {
 public:
  // product_type: "M2", "M4", "K7" or "K9".
  HtZephrinWriter(std::string product_type, std::string serial_number);

  // Adds a sub-file; false (nothing added) for an unknown kind.
  bool add(SubFile file);
  // Adds the contents of a file on disk, which write() reads part by part;
  // false when it cannot be opened now. The file must stay until write().
  bool add_file(const std::string& kind, const std::filesystem::path& source);
  // Sub-files larger than this are stored in several parts.
  void set_max_part_bytes(std::size_t bytes) { max_part_bytes_ = bytes == 0 ? 1 : std::min<std::size_t>(bytes, 1u << 30); }

  // Writes the file through a temporary name; false (with the reason in
  // error) when anything fails, and then no file is left at path.
  bool write(const std::filesystem::path& path, std::string* error = nullptr) const;

 private:
  std::string product_type_;
  std::string serial_number_;
  std::vector<SubFile> files_;
  std::size_t max_part_bytes_ = 64u << 20;
};

}  // namespace ht_zephrin
