/*
 * Writes the text files an alignment reads into a temporary folder and builds the tool that reads
 * them. A test fills rows, calls the write methods and then either passes path() names to a
 * converter or asks for a tool(). The file names used by the writers and by tool() must stay the
 * same. The status file has to be written before tool() is called, because the tool's constructor
 * parses it; the other files are read later by the tool's own methods.
 */
#pragma once
// Input files of an alignment written into a temporary folder: the SLAM
// base-time trajectory, the RTK fixes, the motor angles and the status file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Pathalign_tool.h"
#include "ql_test/RecordingTestSupport.h"

namespace pathalign_test {

// The fields stand in the order of the file's columns. Angles are in radians.
struct SlamRow {
  double t, x, y, z, roll, pitch, yaw;  // t relative to the base time
};

struct RtkRow {
  double time, x, y, z;
  // Status 4 counts as a fix; the tests set 1, 2 or 5 to get a record that is dropped.
  int status = 4;
};

// 17 significant digits bring any double back bit for bit, which the tests with exact comparisons
// need.
inline std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

class Inputs {
 public:
  explicit Inputs(const std::string& tag, const std::string& folder = "in") : dir_(tag) {
    root_ = dir_.path / std::filesystem::u8path(folder);
    std::filesystem::create_directories(root_);
    // A default with a product type; without that entry the tool falls back to "m2".
    writeStatus("product_type: k7\n");
  }
  std::string path(const char* name) const { return (root_ / name).u8string(); }

  void writeSlam(double base_time, const std::vector<SlamRow>& rows) {
    std::ofstream out(root_ / "basetime.txt");
    out << number(base_time) << "\n";
    for (const SlamRow& r : rows)
      out << number(r.t) << " " << number(r.x) << " " << number(r.y) << " " << number(r.z) << " " << number(r.roll)
          << " " << number(r.pitch) << " " << number(r.yaw) << "\n";
  }
  // Eleven blank-separated fields per line, the container's way (a trailing
  // blank and CR LF).
  void writeRtk(const std::vector<RtkRow>& rows) {
    // Binary mode keeps the written CR LF as it is on platforms that translate line ends.
    std::ofstream out(root_ / "rtk.txt", std::ios::binary);
    for (const RtkRow& r : rows)
      out << number(r.time) << " " << number(r.x) << " " << number(r.y) << " " << number(r.z)
          << " 0.5 1.9 30.25 " << r.status << " 12 0.02 0.03 \r\n";
  }
  // Times here are absolute, unlike those of the SLAM rows.
  void writeMotor(const std::vector<std::pair<double, double>>& samples) {
    std::ofstream out(root_ / "loop_markinfo.txt");
    for (const auto& [time, angle] : samples) out << number(time) << " " << number(angle) << "\n";
  }
  void writeStatus(const std::string& text) {
    std::ofstream out(root_ / "slam_status_log.yaml");
    out << text;
  }

  std::unique_ptr<Pathalign_tool> tool(double lever_x = 0, double lever_y = 0, double lever_z = 0) const {
    return std::make_unique<Pathalign_tool>(path("cloud.las"), path("basetime.txt"), path("rtk.txt"), path("unused4"),
                                            path("loop_markinfo.txt"), path("unused6"), path("slam_status_log.yaml"),
                                            lever_x, lever_y, lever_z);
  }

 private:
  test_support::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace pathalign_test
