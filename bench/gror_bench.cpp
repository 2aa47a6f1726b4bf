// Times GROR global registration against the number of putative
// correspondences, shaped like the preparation step's output: every source
// key point has 5 target candidates, one of them true (80 % outliers).
//   gror_bench [sizes...]   (defaults: 1000 2000 5000 10000 20000)
// Key points fill a 40 m box; the motion is 35 degrees about a tilted axis
// and 6 m. GROR's own timing lines are swallowed; each size prints one line
// with the time of align and the errors of the result.
#include "mapmerge_opt/GRORInitialAlignment.h"

#include <Eigen/Geometry>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Clock = std::chrono::steady_clock;
constexpr int kCandidates = 5;

struct Run {
  double seconds;
  double rotation_error_deg;
  double translation_error_m;
};

Run runOnce(int correspondences, const Eigen::Affine3f& motion, unsigned seed) {
  const int points = correspondences / kCandidates;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
  std::uniform_int_distribution<int> any(0, points - 1);
  std::normal_distribution<float> jitter(0.0f, 0.01f);
  Cloud::Ptr source(new Cloud), target(new Cloud);
  for (int i = 0; i < points; ++i) {
    const Eigen::Vector3f p(coord(rng), coord(rng), coord(rng));
    const Eigen::Vector3f q = motion * p + Eigen::Vector3f(jitter(rng), jitter(rng), jitter(rng));
    source->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    target->push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  pcl::CorrespondencesPtr pairs(new pcl::Correspondences);
  for (int i = 0; i < points; ++i) {
    pairs->emplace_back(i, i, 0.0f);
    for (int k = 1; k < kCandidates; ++k) pairs->emplace_back(i, any(rng), 0.0f);
  }

  pcl::registration::GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float> gror;
  gror.setInputSource(source);
  gror.setInputTarget(target);
  gror.setInputCorrespondences(pairs);
  gror.setResolution(0.1f);
  gror.setOptimalSelectionNumber(800);
  gror.setNumberOfThreads(1);
  Cloud output;
  std::ostringstream swallowed;
  std::streambuf* const out = std::cout.rdbuf(swallowed.rdbuf());
  const auto start = Clock::now();
  gror.align(output, Eigen::Matrix4f::Identity());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout.rdbuf(out);

  const Eigen::Matrix4f result = gror.getFinalTransformation();
  const Eigen::Matrix3f turn = motion.linear().transpose() * result.block<3, 3>(0, 0);
  return {seconds, Eigen::AngleAxisf(turn).angle() * 180.0 / M_PI,
          (result.block<3, 1>(0, 3) - motion.translation()).norm()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 2000, 5000, 10000, 20000};

  Eigen::Affine3f motion = Eigen::Affine3f::Identity();
  motion.linear() = Eigen::AngleAxisf(35.0f * static_cast<float>(M_PI) / 180.0f, Eigen::Vector3f(0.2f, -0.3f, 1.0f).normalized())
                        .toRotationMatrix();
  motion.translation() = Eigen::Vector3f(3.0f, -4.0f, 2.0f).normalized() * 6.0f;

  std::printf("%14s %10s %16s %14s\n", "pairs", "align_s", "rot_error_deg", "shift_error_m");
  for (const int n : sizes) {
    if (n < 3 * kCandidates) {
      std::fprintf(stderr, "gror_bench: size %d is below %d\n", n, 3 * kCandidates);
      return 1;
    }
    const Run r = runOnce(n, motion, static_cast<unsigned>(n));
    std::printf("%14d %10.3f %16.4f %14.4f\n", n, r.seconds, r.rotation_error_deg, r.translation_error_m);
  }
  return 0;
}
