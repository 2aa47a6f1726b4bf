// activeRtkAlgorithm: the SLAM cloud registered to its converted RTK
// positions: the checks of the decoded parts, the lever arm, the alignment,
// the transformed target cloud and the rewritten container.
#include <QtCore/QString>
#include <QtCore/QtDebug>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "common/SafeWorkFolder.h"
#include "common/Utf8Path.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "pathalign/Cloud_trans_convert.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_calib_param_tool.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

namespace KT::Widgets {
namespace {

namespace fs = std::filesystem;

std::wstring wide(const std::string& utf8) { return Qldata_codec::string_to_wstring(utf8); }

}  // namespace

int RtkCoordinateConversionPrivate::activeRtkAlgorithm(vkHObject* source, vkHObject* target, QString folder) {
  // No work folder (no project, or none could be made) would put every part
  // at the root.
  if (folder.isEmpty()) return -2;
  const std::string f = folder.toUtf8().toStdString();
  const auto part = [&f](const char* name) { return f + '/' + name; };
  std::error_code ec;
  if (!fs::exists(ql::common::pathFromUtf8(part("decode.qldata")), ec)) return -2;
  if (source == nullptr) return -2;
  if (target == nullptr) target = source;

  qDebug() << "> RTK data begin";
  if (!hasAllFiles(folder, {QStringLiteral("basetime.txt"), QStringLiteral("rtk.txt"),
                            QStringLiteral("slam_status_log.yaml")})) {
    qDebug() << "Not all files found.";
    return -2;
  }
  Rtk_calib_param_tool calibration;
  if (!calibration.rtk_file_timestamp_matched(wide(part("rtk.txt")), wide(part("basetime.txt")))) {
    qDebug() << "RTK file does not match Basetime file.";
    return -2;
  }

  // The receiver offsets of the advanced settings replace the recorded lever
  // arm; without them the status file's is used.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double lever[3] = {nan, nan, nan};
  if (settingDialog_ != nullptr) {
    const QStringList offsets = settingDialog_->getDeviationCoordinate();
    if (!offsets.isEmpty())
      for (int i = 0; i < 3 && i < offsets.size(); ++i) {
        bool ok = false;
        const double v = offsets[i].toDouble(&ok);
        lever[i] = ok ? v : nan;
      }
  }
  if (std::isnan(lever[0]) || std::isnan(lever[1]) || std::isnan(lever[2])) {
    const QString decode = OrvikBasicUtil::getConfigDataDecodePath();
    const Eigen::Vector3d recorded = calibration.return_rtk_calib_param(
        wide((decode + QStringLiteral("/slam_status_log.yaml")).toUtf8().toStdString()), RTK_CALIB_PRODUCT_FROM_FILE,
        RTK_CALIB_SCAN_MODE_FROM_FILE);
    if (!calibration.is_calib_param_valid()) {
      qDebug() << "rtkAdvicedSettingPram";
      return -4;
    }
    for (int i = 0; i < 3; ++i) lever[i] = recorded[i];
  }

  Qldata_sub_trans_wrapper wrapper;
  if (wrapper.has_been_transed(wide(part("slam_status_log.yaml")))) return -3;
  if (!wrapper.rkt_data_locked_num_valid(ql::common::pathFromUtf8(part("rtk.txt")))) return -2;

  // From here on the target cloud changes.
  Cloud_trans_convert convert(nullptr, part("basetime.txt"), part("rtk.txt"), source, nullptr, target,
                              part("rtk_outfile.txt"), part("loop_markinfo.txt"), part("rtk_pos_per.txt"),
                              part("new_rtk_pos_per.txt"), part("slam_status_log.yaml"), part("rtk_part_trans.txt"),
                              lever[0], lever[1], lever[2]);
  qDebug() << "> save_cloud_and_trajectory_convert_in_ram begin";
  convert.save_cloud_and_trajectory_convert_in_ram();
  qDebug() << "> save_cloud_and_trajectory_convert_in_ram end";

  const fs::path scratch = ql::common::pathFromUtf8(part("temp_empty_folder"));
  fs::remove_all(scratch);
  if (!fs::create_directory(scratch, ec) && !fs::is_directory(scratch))
    throw fs::filesystem_error("create_directory", scratch, ec);

  // A transform file or a rewritten container that is missing is a failed
  // run: the cloud must not be pointed at a container that was not written,
  // and the work folder stays for a look at what went wrong.
  const fs::path transform = ql::common::pathFromUtf8(part("rtk_part_trans.txt"));
  if (!fs::is_regular_file(transform, ec)) {
    qDebug() << "> rtk_part_trans_result_file not exist";
    fs::remove_all(scratch, ec);
    return -2;
  }
  const fs::path rewritten = ql::common::pathFromUtf8(part("temp_dst.info.qldata"));
  wrapper.rtk_pathalign_big_coord_wrapper(wide(part("temp_dst.info.qldata")), wide(part("decode.qldata")),
                                          wide(part("rtk_part_trans.txt")), wide(part("temp_empty_folder") + '/'));
  if (!fs::is_regular_file(rewritten, ec)) {
    fs::remove_all(scratch, ec);
    return -2;
  }
  const fs::path result = ql::common::pathFromUtf8(part("newdecode.qldata"));
  if (fs::exists(result, ec)) fs::remove(result);
  if (!fs::copy_file(rewritten, result, ec)) throw fs::filesystem_error("copy_file", rewritten, result, ec);
  fs::remove_all(scratch);

  if (auto* cloud = vkHObjectCaster::ToPointCloud(target)) {
    cloud->setConfigPath(QString::fromStdString(part("newdecode.qldata")));
    // The decode folder goes with its parts; a text that names no folder of
    // ours (empty: the current folder) is left alone.
    const QString decode = OrvikBasicUtil::getConfigDataDecodePath();
    const fs::path decodeFolder = ql::common::pathFromUtf8(decode.toUtf8().toStdString());
    if (!decode.isEmpty() && fs::is_directory(decodeFolder, ec) && ql::common::isSafeWorkFolder(decodeFolder))
      fs::remove_all(decodeFolder, ec);
  }
  qDebug() << "> RTK data end";
  return 1;
}

}  // namespace KT::Widgets
