#pragma once
// Chained recordings for the breakpoint tests: data sets of the survey
// generator's synthetic SLAM results (spans of one walk, each in its own
// frame), loaded as the pipeline loads them, and the truth
// transforms between their frames.
#include "MergeRunTestSupport.h"

#include "survey_synth/ResultsGenerator.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace chain_test {

namespace fs = std::filesystem;

// Generated data sets: 0 <- 1 <- 2 form a chain along a street; kFar is a
// recording in rooms, a place the chain never sees.
enum GeneratedSet : std::size_t { kA = 0,
                                  kB = 1,
                                  kC = 2,
                                  kFar = 3 };

inline ql::survey::ResultsSummary generate(const merge_test::ScratchDir& dir, const std::string& preset,
                                           std::uint64_t seed, std::vector<ql::survey::ResultsSpan> spans) {
  ql::survey::ResultsOptions o;
  o.output_dir = dir.path.u8string();
  o.preset = preset;
  o.seed = seed;
  o.spans = std::move(spans);
  o.points_per_frame = 1000;
  o.threads = 2;
  ql::survey::ResultsSummary s;
  std::string error;
  EXPECT_TRUE(ql::survey::generateResults(o, &s, &error)) << error;
  return s;
}

// Written once per test program (the generation ray-casts every frame).
inline const ql::survey::ResultsSummary& generated() {
  static merge_test::ScratchDir dir("generated_chain");
  static merge_test::ScratchDir far_dir("generated_far");
  static const ql::survey::ResultsSummary summary = [] {
    ql::survey::ResultsSummary s = generate(dir, "street", 5, {{0.0, 8.0}, {8.0, 14.0}, {14.0, 20.0}});
    const ql::survey::ResultsSummary far = generate(far_dir, "rooms", 5, {{0.0, 6.0}});
    s.sets.insert(s.sets.end(), far.sets.begin(), far.sets.end());
    return s;
  }();
  return summary;
}

// The transform that carries points of generated set `from` into the frame
// of generated set `to`.
inline Eigen::Matrix4d truthTransform(std::size_t to, std::size_t from) {
  const auto& sets = generated().sets;
  return (sets[to].frame_to_output.inverse() * sets[from].frame_to_output).matrix();
}

// Translation (metres) and rotation (degrees) between two transforms.
inline std::pair<double, double> transformError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  const Eigen::Matrix4d d = a.inverse() * b;
  const double degrees = Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI;
  return {d.block<3, 1>(0, 3).norm(), degrees};
}

inline void expectNear(const Eigen::Matrix4d& actual, const Eigen::Matrix4d& truth, const std::string& what) {
  const auto [metres, degrees] = transformError(actual, truth);
  EXPECT_LT(metres, 0.05) << what << "\n"
                          << actual << "\ntruth\n"
                          << truth;
  EXPECT_LT(degrees, 0.5) << what << "\n"
                          << actual << "\ntruth\n"
                          << truth;
}

// A breakpoint run of generated data sets in the given order: containers
// decoded into fresh data folders, the breakpoint check and the loader.
struct LoadedChain {
  merge_test::ScratchDir dir{"breakpoint_chain"};
  mapmerge_opt merge;
  std::vector<std::unique_ptr<Qldata_pack>> packs;
  std::vector<std::size_t> order;  // generated set of each record, by caller's index

  explicit LoadedChain(std::vector<std::size_t> sets, const ql::survey::ResultsSummary& summary = generated())
      : order(std::move(sets)) {
    const auto& g = summary.sets;
    merge.source_type = 2;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const fs::path folder = dir.file("set" + std::to_string(i));
      fs::create_directories(folder);
      packs.push_back(std::make_unique<Qldata_pack>());
      const auto& s = g[order[i]];
      EachData d;
      d.qldata_path_name = ql::common::pathToWide(fs::u8path(s.qldata_path));
      d.cloud_path_name = ql::common::pathToWide(fs::u8path(s.las_path));
      d.data_path = ql::common::pathToWide(folder);
      packs.back()->reload_data_from_qldata_file(d.qldata_path_name, d.data_path);
      d.pack = packs.back().get();
      d.index = static_cast<int>(i);
      merge.each_data.push_back(d);
    }
    merge.data_num = static_cast<int>(order.size());
  }

  int load() {
    const int r = merge_test::Stages::check_breakpoint(merge);
    return r == 1 ? merge_test::Stages::get_each_data(merge) : r;
  }
  // The generated set of the record now at position k.
  std::size_t setAt(std::size_t k) const { return order[static_cast<std::size_t>(merge.each_data[k].index)]; }
  fs::path mapFile(const EachData& d) const { return ql::common::pathFromWide(d.data_path) / "map.pcd"; }
};

}  // namespace chain_test
