#include "ql_cloudtint/DetectionModels.h"

#include <filesystem>
#include <system_error>

#include "DetectionNetFiles.h"
#include "common/Utf8Path.h"
#include "deskutils/ICore.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "platform_win/DebugOutput.h"

namespace cloudtint {

namespace {

namespace fs = std::filesystem;

const char* const kModelFiles[] = {"InitCategory.qlxdata", "roi.qlxdata"};
// Suffix of a copy in progress.
const char* const kCopySuffix = ".copying";

fs::path pathOf(const std::string& utf8) { return ql::common::pathFromUtf8(utf8); }

// Copies `source` over `target` through a temporary name, so an interrupted
// copy never stands under the target's name. When the copy fails, a file left
// there by an earlier run is removed too: the load then fails instead of
// reading a stale or partial model.
void replaceModelCopy(const std::string& source, const std::string& target) {
  fs::path temp = pathOf(target);
  temp += kCopySuffix;
  std::error_code ec;
  fs::copy_file(pathOf(source), temp, fs::copy_options::overwrite_existing, ec);
  if (!ec)
    fs::rename(temp, pathOf(target), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    fs::remove(pathOf(target), ignored);
  }
}

void reportLoadFailure() { ql::platform::win::OutputDebugStringA("ModelloadFailed\n"); }

}  // namespace

cv::dnn::Net loadDetectionNet(const std::string& path, bool useCuda) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
  if (useCuda) {
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_CUDA);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CUDA);
  } else {
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }
  return net;
}

void clearDecodeFolder() {
  try {
    const QString decode = OrvikBasicUtil::getConfigDataDecodePath();
    if (decode.isEmpty())
      return;
    const fs::path folder = pathOf(decode.toStdString());
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return;
    for (const char* name : kModelFiles) {
      fs::remove(folder / name, ec);
      fs::remove(folder / (std::string(name) + kCopySuffix), ec);
    }
  } catch (...) {
    // Clearing is best effort; the caller reports the result of the loads.
  }
}

int callTargetDeductInitFrom(const QString& shareFolder, std::vector<std::string>& paths,
                             std::vector<cv::dnn::Net>& nets, bool useCuda) {
  const std::string share = shareFolder.toStdString();
  const QString decodeFolder = OrvikBasicUtil::getConfigDataDecodePath();
  const std::string decode = decodeFolder.toStdString();
  if (!decodeFolder.isEmpty())
    for (const char* name : kModelFiles)
      replaceModelCopy(share + "//modelfile//" + name, decode + "//" + name);
  paths.push_back(decode + "//modelfile//TreeSpecies.txt");
  paths.push_back(decode + "//modelfile//default.txt");
  paths.push_back(decode + "//modelfile//default.txt");
  if (decodeFolder.isEmpty()) {
    reportLoadFailure();
    return 0;
  }
  try {
    for (const char* name : kModelFiles)
      nets.push_back(loadDetectionNet(decode + "//" + name, useCuda));
  } catch (const cv::Exception&) {
    clearDecodeFolder();
    reportLoadFailure();
    return 0;
  }
  clearDecodeFolder();
  return 1;
}

int callTargetDeductInit(std::vector<std::string>& paths, std::vector<cv::dnn::Net>& nets, bool useCuda) {
  try {
    return callTargetDeductInitFrom(KT::Core::ICore::resourceSharePath(), paths, nets, useCuda);
  } catch (...) {
    // Out of memory or a file-system failure outside the DNN library.
    clearDecodeFolder();
    reportLoadFailure();
    return 0;
  }
}

}  // namespace cloudtint
