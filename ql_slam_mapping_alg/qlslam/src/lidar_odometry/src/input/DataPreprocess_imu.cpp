/*
 * Loads the IMU text into imuOptQueue, has the same text stored as a record, and notes the first
 * and last sample times, from which collectImuOrientation works out runPercent.
 */
#include <QtCore/QString>

#include <fstream>
#include <string>

#include "common/Utf8Path.h"
#include "input/DataPreprocess.h"
#include "input/Sensor_text_lines.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

// Appends without clearing imuOptQueue. Returns true only if this call parsed at least one sample.
bool DataPreprocess::readImuData() {
  const std::string folder = paramServer->project_tempPath;
  QLSLAM_LOG << "readImuData dataSource_path:" << QString::fromStdString(folder);
  const std::string imu_path = folder + "post_data" + ".imudata.txt";
  const std::string part_path = folder + "temp_2.qldata";
  if (!utf8_file_readable(imu_path)) {
    QLSLAM_LOG << "can not open imu file: " << QString::fromStdString(imu_path);
    return false;
  }
  std::ifstream in(ql::common::pathFromUtf8(imu_path), std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) {
    QLSLAM_LOG << "no such file";
    return false;
  }
  std::size_t read_count = 0;
  std::size_t skipped = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (const auto sample = parseImuLine(line)) {
      imuOptQueue.push_back(*sample);
      ++read_count;
    } else {
      // A malformed line is counted and passed over; it does not end the reading.
      ++skipped;
    }
  }
  in.close();
  if (skipped > 0) QLSLAM_LOG << "imu lines skipped:" << skipped;
  // The record is made from the file, not from the parsed samples, so it also holds the skipped
  // lines and is attempted even when no sample was parsed.
  imuDataSaver.write_imu_part(part_path, imu_path);
  // Without a sample there are no first and last times; the two keep their
  // values and the caller is told, so that nothing reads an empty queue.
  if (read_count == 0) {
    QLSLAM_LOG << "no imu sample in: " << QString::fromStdString(imu_path);
    return false;
  }
  // Taken from the ends of the whole queue, so the samples must be in time order.
  imuFirstTime = imuOptQueue.front().timestamp;
  imuLastTime = imuOptQueue.back().timestamp;
  QLSLAM_LOG << "imuQueue data done";
  return true;
}

}  // namespace ql::qlslam_mapper
