#pragma once
// Path helpers of the file scrambler: the regular files of one folder in a
// fixed order, and the separator clean-up applied to them. They read no state
// of the object.
#include <string>
#include <vector>

class Encrypt {
 public:
  Encrypt() = default;
  virtual ~Encrypt();

  // The regular files directly in `folder` (links followed to decide the
  // type; subfolders are not entered), sorted by their wide path text code
  // unit by code unit (so upper case comes before lower case), then
  // normalised. A folder that cannot be read gives no files; `error`, when
  // given, then says why.
  std::vector<std::wstring> list_folder_files(const std::wstring& folder, std::string* error = nullptr);
  // normalize_path of each path, order kept.
  std::vector<std::wstring> normalize_paths(const std::vector<std::wstring>& paths);
  // Every backslash becomes a slash, then every run of slashes one slash.
  std::wstring normalize_path(const std::wstring& path);
};
