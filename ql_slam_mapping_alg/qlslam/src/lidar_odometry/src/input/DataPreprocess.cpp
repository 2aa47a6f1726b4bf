#include "input/DataPreprocess.h"

#include <pcl/console/print.h>

#include <QtCore/QString>

#include <chrono>
#include <thread>

#include "preprocess/IMUPreintegration.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"
#include "util/yaml_keys.h"

namespace ql::qlslam_mapper {

DataPreprocess::DataPreprocess()
    : paramServer(ParamServer::instance()),
      imuPreintegration(std::make_unique<IMUPreintegration>()),
      laserCloudIn(new pcl::PointCloud<PointXYZIRT>),
      frameWaitSleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
  // Without a LiDAR rate the period stays unknown (0) until the first scan
  // measures one.
  if (paramServer->Frequency_Lidar > 0) scanPeriod = 1.0 / paramServer->Frequency_Lidar;
  resetScanState();
  pcl::console::setVerbosityLevel(pcl::console::L_ERROR);
}

DataPreprocess::~DataPreprocess() = default;

void DataPreprocess::set_gps_time_offset(float offset_s) {
  gps_time_offset = offset_s;
  QLSLAM_LOG << "gps_time_offset: " << gps_time_offset;
}

int DataPreprocess::motorVersion() const {
  // A status file that does not parse counts as one without the key: the
  // readers of motor angles then take the angles as they stand.
  try {
    const YAML::Node status = loadYaml(paramServer->project_tempPath + "slam_status_log.yaml");
    if (!status.IsMap()) return 1;
    const YAML::Node version = status["motor_version"];
    if (!version.IsDefined() || !version.IsScalar()) return 1;
    return version.as<int>(1);
  } catch (const YAML::Exception& e) {
    QLSLAM_LOG << "slam_status_log.yaml not read:" << e.what();
    return 1;
  }
}

}  // namespace ql::qlslam_mapper
