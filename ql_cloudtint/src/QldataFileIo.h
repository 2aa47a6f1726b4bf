#pragma once
// Reading the run's device data container into a Qldata_pack and writing the
// new container beside the coloured LAS file, both through work folders on
// disk as the container library needs.
#include <filesystem>
#include <string>
#include <vector>

#include "common/SafeWorkFolder.h"

class Qldata_pack;

namespace cloudtint {

// The work-folder check, shared with the other libraries that empty work
// folders.
using ql::common::isSafeWorkFolder;

// Loads the container at `containerPath` into `pack` through the work folder
// "new_folder" beside the container. False, touching nothing, when that folder
// already exists (another run, or one that was interrupted). The folder this
// call created is removed on every exit. True does not mean that any sub-pack
// was found. File-system refusals (missing parent folder, access denied) raise
// std::filesystem::filesystem_error.
bool reloadQldataFile(std::wstring containerPath, Qldata_pack* pack);

// The container written for the LAS file `lasPath`: <absolute folder of
// lasPath>/<stem of its file name>.qldata.
std::filesystem::path qldataPathForLas(const std::wstring& lasPath);

// Empties `tempFolder` (files at any depth, then the first-level folders left
// empty) and writes `pack` to qldataPathForLas(lasPath) through it. False,
// deleting nothing, when isSafeWorkFolder refuses the temp folder with the
// output path protected; otherwise the container library's result (false
// without a basetime sub-pack or after a failed write). A missing temp folder
// and other file-system refusals raise std::filesystem::filesystem_error
// before anything is written.
bool writeQldataFile(std::wstring lasPath, std::wstring tempFolder, Qldata_pack* pack);

}  // namespace cloudtint
