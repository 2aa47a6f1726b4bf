// The global map and the optimisation stage with the real pose optimiser and
// loop closer, on two generated geo-referenced data sets of one route: the
// first true to the scene and held by its RTK fixes and marks, the second
// drifting and free. Loops across the two pull the second onto the truth.
#include "MergeRunTestSupport.h"

#include "loop/LcConfig.h"
#include "loop/LoopClosure.h"
#include "map/GlobalMapCached.h"
#include "optimization/PoseOptimization.h"

#include "ql_test/SpdlogCapture.h"
#include "survey_synth/ResultsGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using merge_test::ScratchDir;
using merge_test::Stages;

// Mean position error (metres) of data set `data`'s frames in the map against
// the truth, moved by the run's global shift.
double meanError(GlobalMapCached& map, int data, const std::vector<ql::survey::Pose>& truth,
                 const Eigen::Vector3d& shift) {
  double sum = 0.0;
  int n = 0;
  for (std::uint64_t i = 0; i < map.get_pose_num(); ++i) {
    if (map.get_data_index_at(i) != data) continue;
    const double t = map.get_time_at(i) + map.get_base_time_at(i);
    const auto nearest = std::min_element(truth.begin(), truth.end(), [t](const auto& a, const auto& b) {
      return std::abs(a.t_s - t) < std::abs(b.t_s - t);
    });
    EXPECT_LT(std::abs(nearest->t_s - t), 1e-3) << "frame " << i;
    sum += (map.get_pose_at(i).topRightCorner<3, 1>() - (nearest->position + shift)).norm();
    ++n;
  }
  EXPECT_GT(n, 0);
  return n ? sum / n : 0.0;
}

TEST(MergeJointOptimization, LoopsAcrossDataSetsPullTheDriftedSetOntoTheTruth) {
  ScratchDir dir("joint");
  // One route, two laps. Both generations end at the same time, so they share
  // the trajectory; the second one writes only the drifting second lap.
  ql::survey::ResultsOptions first;
  first.device = ql::survey::DeviceModel::K7;
  first.frame = ql::survey::ResultsFrame::Geo;
  first.rtk = true;
  first.seed = 5;
  first.threads = 2;
  first.spans = {{0.0, 60.0}, {63.0, 100.0}};
  first.output_dir = dir.file("first").u8string();
  ql::survey::ResultsOptions second = first;
  second.rtk = false;
  second.spans = {{63.0, 100.0}};
  second.drift_m_s = Eigen::Vector3d(0.5 / 37.0, 0.0, 0.0);  // 0.5 m over the span
  second.output_dir = dir.file("second").u8string();
  ql::survey::ResultsSummary a, b;
  std::string error;
  ASSERT_TRUE(ql::survey::generateResults(first, &a, &error)) << error;
  ASSERT_TRUE(ql::survey::generateResults(second, &b, &error)) << error;
  const std::vector<ql::survey::DataSetResult> sets = {a.sets[0], b.sets[0]};

  mapmerge_opt merge;
  merge.source_type = 2;
  merge.input_transform_method = OTHERS;
  std::vector<std::unique_ptr<Qldata_pack>> packs;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const fs::path folder = dir.file("data" + std::to_string(i));
    fs::create_directories(folder);
    packs.push_back(std::make_unique<Qldata_pack>());
    packs.back()->reload_data_from_qldata_file(fs::u8path(sets[i].qldata_path).wstring(), folder.wstring());
    EachData d;
    d.pack = packs.back().get();
    d.index = static_cast<int>(i);
    d.data_path = folder.wstring();
    d.cloud_path_name = fs::u8path(sets[i].las_path).wstring();
    merge.each_data.push_back(d);
  }
  // A mark would hold the drifted data set where it is.
  packs[1]->remove_sub_data_by_type(QLDATA_MARK_POINT);
  ASSERT_EQ(packs[1]->get_sub_data_ptr_by_type(QLDATA_RTK), nullptr);
  ASSERT_NE(packs[0]->get_sub_data_ptr_by_type(QLDATA_RTK), nullptr);
  merge.data_num = static_cast<int>(sets.size());

  ql_test::SpdlogCapture log;
  ASSERT_EQ(Stages::get_each_data(merge), 1);
  ASSERT_EQ(Stages::reindex(merge), 1);
  ASSERT_TRUE(merge.each_data[0].global_shift_flag && merge.each_data[1].global_shift_flag);
  ASSERT_EQ(merge.each_data[1].index, 1);
  fs::create_directories(dir.file("pcd"));
  GlobalMapCached map(5000, dir.file("pcd").wstring() + L"/");
  ASSERT_EQ(Stages::global_map(merge, map), 1);
  for (std::size_t i = 0; i < sets.size(); ++i) EXPECT_FALSE(fs::exists(dir.file("data" + std::to_string(i)) / "map.pcd"));

  const auto truth = ql::survey::readPoses(fs::u8path(sets[1].truth_path), &error);
  ASSERT_TRUE(truth) << error;
  const auto held_truth = ql::survey::readPoses(fs::u8path(sets[0].truth_path), &error);
  ASSERT_TRUE(held_truth) << error;
  const Eigen::Vector3d shift = merge.get_global_shift();
  const double before = meanError(map, 1, *truth, shift);

  {
    PoseOptimization optimizer(&map);
    const mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    mapmerge::LoopClosure closer(&map, config);
    ASSERT_EQ(Stages::optimization(merge, map, optimizer, closer, config), 1);
  }
  const double after = meanError(map, 1, *truth, shift);
  const double held = meanError(map, 0, *held_truth, shift);

  int across = 0;
  const std::string text = log.text();
  const std::regex succeeded(R"(loop succeeded\. from: (\d+)-\d+, to: (\d+)-\d+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), succeeded); it != std::sregex_iterator(); ++it)
    across += (*it)[1] != (*it)[2] ? 1 : 0;
  std::cout << "key frames: " << map.get_key_num() << ", loops across the data sets: " << across
            << ", mean error of the drifted set before: " << before << " m, after: " << after
            << " m, of the held set after: " << held << " m\n";
  EXPECT_GT(before, 0.2);
  EXPECT_GE(across, 1);
  EXPECT_LT(after, 0.5 * before);
  EXPECT_LT(held, 0.05);
}

}  // namespace
