#pragma once
// Helpers of the pose-graph and registration tests: pose blocks, random poses
// and a Python oracle (Debian's interpreter with numpy, scipy and open3d) run
// in a scratch folder, exchanging data through files.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace pose_test {

using Block = std::array<double, 7>;

inline Block block_of(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  return {t.x(), t.y(), t.z(), q.x(), q.y(), q.z(), q.w()};
}

inline Eigen::Affine3d make_pose(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  Eigen::Affine3d pose = Eigen::Affine3d::Identity();
  pose.linear() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  pose.translation() = t;
  return pose;
}

inline Eigen::Affine3d random_pose(std::mt19937& rng, double angle, double spread = 2.0) {
  std::normal_distribution<double> g(0.0, 1.0);
  const Eigen::Vector3d axis(g(rng), g(rng), g(rng));
  return make_pose(angle, axis, Eigen::Vector3d(spread * g(rng), spread * g(rng), spread * g(rng)));
}

// Largest translation difference (m) and rotation angle difference (rad).
inline double translation_error(const Eigen::Affine3d& a, const Eigen::Affine3d& b) {
  return (a.translation() - b.translation()).norm();
}
inline double rotation_error(const Eigen::Affine3d& a, const Eigen::Affine3d& b) {
  return Eigen::AngleAxisd(a.rotation().transpose() * b.rotation()).angle();
}

class PythonOracle {
 public:
  PythonOracle() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("pose_oracle_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  ~PythonOracle() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Exit status of the script, run inside the scratch folder; its output goes
  // to oracle.log there.
  int run(const std::string& script) const {
    {
      std::ofstream out(path("oracle.py"));
      out << script;
    }
    const std::string cmd = "cd '" + dir_.string() + "' && /usr/bin/python3 oracle.py > oracle.log 2>&1";
    return std::system(cmd.c_str());
  }
  std::string log() const {
    std::ifstream in(path("oracle.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace pose_test
