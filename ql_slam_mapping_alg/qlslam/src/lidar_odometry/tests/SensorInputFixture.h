#pragma once
// A temporary folder standing in for the run's project_tempPath (ending with
// a separator), the parameter record pointed at it, and the run log lines
// captured while the fixture lives. Each test writes the section files it
// needs and builds the DataPreprocess after the parameters are set.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "ql_test/RecordingTestSupport.h"

namespace sensorinput_test {

class SensorInputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ql::qlslam_mapper::ParamServer::releaseInstance();
    params = ql::qlslam_mapper::ParamServer::instance();
    params->project_tempPath = dir.str() + "/";
    params->ControlFilePath = dir.file("control_points.txt");
    log = std::make_unique<qlslam_test::QlslamMessageCapture>();
  }
  void TearDown() override {
    log.reset();
    ql::qlslam_mapper::ParamServer::releaseInstance();
  }
  std::string folder() const { return dir.str() + "/"; }
  void write(const std::string& name, const std::string& bytes) const { test_support::writeBytes(dir.file(name), bytes); }
  void writeMotorVersion(int version) const {
    write("slam_status_log.yaml", "lidar_type: XT16\nmotor_version: " + std::to_string(version) + "\n");
  }
  bool logHas(const std::string& text) const { return log->text().find(text) != std::string::npos; }

  test_support::TempDir dir{"sensor_input"};
  ql::qlslam_mapper::ParamServer* params = nullptr;
  std::unique_ptr<qlslam_test::QlslamMessageCapture> log;
};

}  // namespace sensorinput_test
