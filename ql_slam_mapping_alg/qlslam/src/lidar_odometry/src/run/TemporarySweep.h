#pragma once
// The clean-up at the end of a legacy run: files at the top level of the
// temporary folder whose names contain ".pcd", ".pcap", ".txt", ".csv" or
// ".qldata" anywhere (case-sensitive) are removed; subfolders and their files
// stay, and so does every name in keep (the run's own outputs when they were
// saved into the temporary folder). A removal that fails is ignored.
#include <string>
#include <vector>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// 1 when the folder (UTF-8, ending with a separator) could be listed, 0 when
// not (it does not exist or is no folder).
QLSLAM_MAPPER_EXPORT int sweepTemporaryFolder(const std::string& folder, const std::vector<std::string>& keep = {});

}  // namespace ql::qlslam_mapper
