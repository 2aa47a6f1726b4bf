#pragma once
// The check made before a work folder is emptied: some folders must never be.
#include <filesystem>
#include <vector>

namespace ql::common {

// False for a folder that must never be emptied: an empty path, a file-system
// root, the home folder, or a folder that is or contains one of
// `protectedPaths`. Paths are compared in absolute, normalised form (existing
// parts with their links resolved).
bool isSafeWorkFolder(const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& protectedPaths = {});

}  // namespace ql::common
