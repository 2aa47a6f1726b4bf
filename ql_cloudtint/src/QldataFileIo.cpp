#include "QldataFileIo.h"

#include <cstdlib>
#include <system_error>

#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_pack.h"

namespace cloudtint {
namespace fs = std::filesystem;

namespace {

// Removes the folder it was given when it goes out of scope, on every exit.
struct RemoveOnExit {
  fs::path folder;
  ~RemoveOnExit() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

}  // namespace

bool reloadQldataFile(std::wstring containerPath, Qldata_pack* pack) {
  // Beside the container; a bare file name gives the working folder.
  const fs::path folder = ql::common::pathFromWide(containerPath).parent_path() / "new_folder";
  if (!fs::create_directory(folder))
    return false;
  RemoveOnExit cleanup{folder};
  pack->reload_data_from_qldata_file(containerPath, ql::common::pathToWide(folder));
  return true;
}

fs::path qldataPathForLas(const std::wstring& lasPath) {
  const fs::path las = ql::common::pathFromWide(lasPath);
  const fs::path parent = las.parent_path();
  const fs::path folder = parent.empty() ? fs::current_path() : fs::absolute(parent);
  // stem(): up to the last dot; ".las", "." and ".." stay whole, "A." gives "A".
  fs::path name = las.filename().stem();
  name += ".qldata";
  return folder / name;
}

bool writeQldataFile(std::wstring lasPath, std::wstring tempFolder, Qldata_pack* pack) {
  const fs::path output = qldataPathForLas(lasPath);
  const fs::path temp = ql::common::pathFromWide(tempFolder);
  if (!isSafeWorkFolder(temp, {output}))
    return false;

  // Files at any depth first (collected before deleting, so the walk never
  // sees a changing folder); links are removed themselves, never followed.
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp)) {
    if (!entry.is_directory() || entry.is_symlink())
      files.push_back(entry.path());
  }
  for (const fs::path& file : files) fs::remove(file);
  // Then the first-level folders left empty; a folder that still holds empty
  // folders of its own stays.
  std::vector<fs::path> emptyFolders;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp)) {
    if (entry.is_directory() && !entry.is_symlink() && fs::is_empty(entry.path()))
      emptyFolders.push_back(entry.path());
  }
  for (const fs::path& folder : emptyFolders) fs::remove(folder);

  return pack->encode_to_qldata(ql::common::pathToWide(output), ql::common::pathToWide(temp));
}

}  // namespace cloudtint
