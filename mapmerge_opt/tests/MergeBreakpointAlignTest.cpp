// The breakpoint alignment stage: ordering by depth, registration of each
// continuing data set, the frame choice, rewriting of the map cloud files
// and trajectories in the merged frame, cycles and unreachable data sets,
// cancel, and a run through the entry.
#include "BreakpointChainSupport.h"

#include "pipeline/Breakpoint.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using chain_test::expectNear;
using chain_test::generated;
using chain_test::kA;
using chain_test::kB;
using chain_test::kC;
using chain_test::kFar;
using chain_test::LoadedChain;
using chain_test::truthTransform;
using merge_test::contains;
using merge_test::ScratchDir;
using merge_test::Stages;

std::string fileBytes(const fs::path& file) { return test_support::readBytes(file.string()); }

// numpy decodes a map cloud file before and after the stage: the same
// labels and times in the same order, and the rigid transform (least
// squares) that carries the old coordinates onto the new ones.
Eigen::Matrix4d fittedTransform(const fs::path& before, const fs::path& after) {
  ql_test::PythonOracle oracle;
  fs::copy_file(before, oracle.path("before.pcd"));
  fs::copy_file(after, oracle.path("after.pcd"));
  EXPECT_EQ(oracle.run(R"PY(
import numpy as np
def points(name):
    b = open(name, 'rb').read()
    tag, L = np.frombuffer(b, '<u8', 2, 0)
    assert tag == 999
    o = 16 + int(L)
    n, size = np.frombuffer(b, '<u8', 2, o + 56)
    rec = np.dtype({'names': ['x', 'y', 'z', 't', 'label'], 'formats': ['<f4'] * 4 + ['<u4'],
                    'offsets': [0, 4, 8, 12, 16], 'itemsize': 32})
    return np.frombuffer(b, rec, int(n), o + 72)
a, b = points('before.pcd'), points('after.pcd')
assert len(a) == len(b) and len(a) > 100
assert (a['label'] == b['label']).all() and (a['t'] == b['t']).all()
P = np.stack([a[c] for c in 'xyz'], 1).astype(float)
Q = np.stack([b[c] for c in 'xyz'], 1).astype(float)
mp, mq = P.mean(0), Q.mean(0)
U, S, Vt = np.linalg.svd((P - mp).T @ (Q - mq))
D = np.diag([1, 1, np.sign(np.linalg.det(Vt.T @ U.T))])
R = Vt.T @ D @ U.T
T = np.eye(4)
T[:3, :3] = R
T[:3, 3] = mq - R @ mp
assert np.abs(P @ R.T + T[:3, 3] - Q).max() < 1e-3
np.savetxt('T.txt', T, fmt='%.12g')
)PY"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("T.txt"));
  Eigen::Matrix4d t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) in >> t(r, c);
  return t;
}

using Ids = std::vector<std::pair<std::string, std::string>>;

// A data set as the breakpoint check leaves it, with a map cloud file of
// its own and two poses; no breakpoint clouds (no registration reaches it).
struct SyntheticRun {
  ScratchDir dir{"breakpoint_align"};
  mapmerge_opt merge;

  // ids: (cur_id, ref_id) per data set; the first is the start of the chain.
  explicit SyntheticRun(const Ids& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const fs::path folder = dir.file("set" + std::to_string(i));
      fs::create_directories(folder);
      EachData d;
      d.data_path = folder.wstring();
      d.index = 70 + static_cast<int>(i);
      Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
      pose(0, 3) = 3.0 * static_cast<double>(i);
      d.lidar_poses = {pose, pose};
      BreakpointData& b = d.breakpoint;
      b.cur_id = ids[i].first;
      b.ref_id = ids[i].second;
      b.index = static_cast<int>(i);
      b.depth = i == 0 ? 0 : -1;
      b.ref_index = b.updated_index = b.updated_ref_index = -1;
      merge.each_data.push_back(d);
      MergeCloud cloud = merge_test::makeCloud(50 + i, static_cast<float>(i));
      EXPECT_EQ(merge.save_cloud(mapFile(i).wstring(), cloud, 999), 1);
    }
    merge.data_num = static_cast<int>(ids.size());
  }
  fs::path mapFile(std::size_t i) const { return dir.file("set" + std::to_string(i)) / "map.pcd"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < merge.each_data.size(); ++i) out.push_back(fileBytes(mapFile(i)));
    return out;
  }
};

// The chain A <- B <- C handed over as C, A, B: ordered A, B, C, each
// registered onto the one it continues, C's transform composed with B's,
// files and poses in A's frame.
TEST(MergeBreakpointAlign, ChainGivenOutOfOrderLandsInTheFirstFrame) {
  LoadedChain chain({kC, kA, kB});
  ASSERT_EQ(chain.load(), 1);
  std::vector<fs::path> before;
  std::vector<std::vector<Eigen::Matrix4d>> poses_before;
  ScratchDir copies("breakpoint_align_before");
  for (std::size_t i = 0; i < 3; ++i) {
    before.push_back(copies.file("map" + std::to_string(i) + ".pcd"));
    fs::copy_file(chain.mapFile(chain.merge.each_data[i]), before.back());
    poses_before.push_back(chain.merge.each_data[i].lidar_poses);
  }
  vkhost_testkit::RecordingProgress progress;
  chain.merge.progress_callback = &progress;
  ql_test::SpdlogCapture log;
  ASSERT_EQ(Stages::breakpoint_align(chain.merge), 1) << log.text();

  const auto& d = chain.merge.each_data;
  ASSERT_EQ(d.size(), 3u);
  const std::vector<std::size_t> sets = {chain.setAt(0), chain.setAt(1), chain.setAt(2)};
  EXPECT_EQ(sets, (std::vector<std::size_t>{kA, kB, kC}));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(d[k].breakpoint.depth, k);
    EXPECT_EQ(d[k].breakpoint.updated_index, k);
    EXPECT_EQ(d[k].breakpoint.updated_ref_index, k - 1);
    EXPECT_EQ(log.countLine(fmt::format("breakpoint reindex. each_data[{}].index = {}", k, d[k].index)), 1);
    EXPECT_EQ(log.countLine(fmt::format("breakpoint transform each_data[{}]", k)), 1);
    const Eigen::Matrix4d truth = truthTransform(kA, sets[k]);
    expectNear(d[k].breakpoint.transform, truth, "transform");
    // The records keep the caller's index; before the stage set i sat at
    // caller's index i.
    const auto i = static_cast<std::size_t>(d[k].index);
    expectNear(fittedTransform(before[i], chain.mapFile(d[k])), truth, "map.pcd");
    ASSERT_EQ(d[k].lidar_poses.size(), poses_before[i].size());
    for (std::size_t p : {std::size_t{0}, poses_before[i].size() / 2, poses_before[i].size() - 1})
      expectNear(d[k].lidar_poses[p] * poses_before[i][p].inverse(), truth, "pose");
    EXPECT_TRUE(d[k].cloud && d[k].cloud->empty());
    EXPECT_TRUE(d[k].breakpoint.ref_breakpoint_cloud && d[k].breakpoint.ref_breakpoint_cloud->empty());
    EXPECT_TRUE(d[k].breakpoint.cur_breakpoint_cloud && d[k].breakpoint.cur_breakpoint_cloud->empty());
  }
  // relative_pose: last pose of the reference (before chaining) x the
  // registration result x first pose of the set; C's registration result is
  // its chained transform with B's taken off again.
  for (int k = 1; k < 3; ++k) {
    const auto i = static_cast<std::size_t>(d[k].index);
    const auto r = static_cast<std::size_t>(d[k - 1].index);
    const Eigen::Matrix4d registered = d[k - 1].breakpoint.transform.inverse() * d[k].breakpoint.transform;
    const Eigen::Matrix4d expected =
        mapmerge::rigid_inverse(poses_before[r].back()) * registered * poses_before[i].front();
    EXPECT_TRUE(d[k].breakpoint.relative_pose.isApprox(expected, 1e-9)) << k << "\n"
                                                                        << d[k].breakpoint.relative_pose;
  }
  const std::vector<float> percents = progress.percents();
  ASSERT_FALSE(percents.empty());
  for (float p : percents) {
    EXPECT_GE(p, 12.0f);
    EXPECT_LE(p, 20.0f);
  }
  EXPECT_EQ(percents.front(), 12.0f);
  EXPECT_EQ(percents.back(), 20.0f);
}

// The second data set carries the global shift: the merged frame is its
// frame, so the first moves by the inverse of the registration and the
// georeferenced one is not touched.
TEST(MergeBreakpointAlign, GeoreferencedSecondSetGivesTheFrame) {
  LoadedChain chain({kA, kB});
  ASSERT_EQ(chain.load(), 1);
  auto& d = chain.merge.each_data;
  d[1].global_shift_flag = true;
  chain.merge.has_first_global_shift = true;
  ScratchDir copies("breakpoint_align_geo");
  const fs::path a_before = copies.file("a.pcd");
  fs::copy_file(chain.mapFile(d[0]), a_before);
  const std::string b_bytes = fileBytes(chain.mapFile(d[1]));
  const auto b_poses = d[1].lidar_poses;
  const Eigen::Matrix4d a_last_pose = d[0].lidar_poses.back();
  ASSERT_EQ(Stages::breakpoint_align(chain.merge), 1);
  // B's registration result, recovered from its relative pose: A moves by
  // its inverse.
  const Eigen::Matrix4d registered =
      a_last_pose * d[1].breakpoint.relative_pose * mapmerge::rigid_inverse(d[1].lidar_poses.front());
  EXPECT_TRUE((d[0].breakpoint.transform * registered).isApprox(Eigen::Matrix4d::Identity(), 1e-6));
  expectNear(d[0].breakpoint.transform, truthTransform(kB, kA), "truth");
  EXPECT_TRUE(d[1].breakpoint.transform.isApprox(Eigen::Matrix4d::Identity(), 1e-6))
      << "composed with the inverse chain\n"
      << d[1].breakpoint.transform;
  expectNear(fittedTransform(a_before, chain.mapFile(d[0])), truthTransform(kB, kA), "map.pcd of A");
  EXPECT_EQ(fileBytes(chain.mapFile(d[1])), b_bytes);
  EXPECT_EQ(d[1].lidar_poses, b_poses);
}

// A registration that is not accepted ends the stage before any file is
// rewritten.
TEST(MergeBreakpointAlign, RefusedRegistrationEndsTheStage) {
  LoadedChain far({kFar});
  ASSERT_EQ(far.load(), 1);
  LoadedChain chain({kA, kB});
  ASSERT_EQ(chain.load(), 1);
  auto& a = chain.merge.each_data[0].breakpoint;
  a.ref_breakpoint_cloud = far.merge.each_data[0].breakpoint.ref_breakpoint_cloud;
  a.ref_breakpoint_pose = far.merge.each_data[0].breakpoint.ref_breakpoint_pose;
  const std::string bytes0 = fileBytes(chain.mapFile(chain.merge.each_data[0]));
  const std::string bytes1 = fileBytes(chain.mapFile(chain.merge.each_data[1]));
  ql_test::SpdlogCapture log;
  EXPECT_EQ(Stages::breakpoint_align(chain.merge), -4);
  EXPECT_EQ(log.countLine("breakpoint_succeed"), 0);
  EXPECT_EQ(fileBytes(chain.mapFile(chain.merge.each_data[0])), bytes0);
  EXPECT_EQ(fileBytes(chain.mapFile(chain.merge.each_data[1])), bytes1);
}

// Single data sets: an unshifted one is read and written back with the
// identity (also when a stale shift flag of the run names no georeferenced
// data set); a shifted one is not touched, so it needs no file at all.
TEST(MergeBreakpointAlign, SingleDataSet) {
  struct Case {
    const char* name;
    bool shifted;
    bool run_flag;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"unshifted", false, false, "breakpoint transform each_data[0]"},
      {"stale run flag", false, true,
       "has_first_global_shift is set but no data set after the first carries the global shift; the merged frame "
       "stays that of the first data set"},
      {"shifted", true, true, "process_breakpoint_align start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticRun run(Ids{{"a", ""}});
    const MergeCloud cloud = merge_test::makeCloud(50, 0.0f);
    const auto poses = run.merge.each_data[0].lidar_poses;
    run.merge.each_data[0].global_shift_flag = c.shifted;
    run.merge.has_first_global_shift = c.run_flag;
    if (c.shifted) fs::remove(run.mapFile(0));
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::breakpoint_align(run.merge), 1) << log.text();
    EXPECT_EQ(log.countLine(c.line), 1) << log.text();
    EXPECT_EQ(run.merge.each_data[0].lidar_poses, poses);
    EXPECT_EQ(run.merge.each_data[0].breakpoint.transform, Eigen::Matrix4d::Identity());
    if (c.shifted) {
      EXPECT_FALSE(fs::exists(run.mapFile(0)));
      continue;
    }
    MergeCloud back;
    ASSERT_EQ(run.merge.load_cloud(run.mapFile(0).wstring(), back), 1);
    merge_test::expectSamePoints(back, cloud);
  }
}

// Data sets that do not lead back to the start of the chain, or links that
// run in a cycle (also through the start, whose ref_id names a member of
// the chain): -4 before any registration or file is written.
TEST(MergeBreakpointAlign, UnreachableSetsAndCyclesEndTheStageFirst) {
  struct Case {
    const char* name;
    Ids ids;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"continues nothing", {{"a", ""}, {"b", "a"}, {"x", "zz"}}, "each_data[2].breakpoint: ref_id zz does not lead"},
      {"cycle apart from the start",
       {{"a", ""}, {"b", "c"}, {"c", "b"}},
       "each_data[1].breakpoint: ref_id c does not lead"},
      {"cycle through the start", {{"a", "c"}, {"b", "a"}, {"c", "b"}}, "breakpoint ref_id links run in a cycle"},
      {"two sets continuing each other", {{"a", "b"}, {"b", "a"}}, "breakpoint ref_id links run in a cycle"},
      {"a set continuing itself", {{"a", ""}, {"b", "b"}}, "each_data[1].breakpoint: ref_id b does not lead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticRun run(c.ids);
    const auto files = run.files();
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::breakpoint_align(run.merge), -4);
    EXPECT_TRUE(contains(log.text(), c.line)) << log.text();
    EXPECT_FALSE(contains(log.text(), "calculate_transform()"));
    EXPECT_EQ(run.files(), files);
    for (const EachData& d : run.merge.each_data) EXPECT_EQ(d.breakpoint.updated_ref_index, -1);
  }
}

// Cancel at the start, before the registration, and before a rewrite.
TEST(MergeBreakpointAlign, CancelGivesOneHundred) {
  for (unsigned query : {1u, 2u}) {
    SCOPED_TRACE(query);
    SyntheticRun run(Ids{{"a", ""}, {"b", "a"}});
    const auto files = run.files();
    vkhost_testkit::RecordingProgress cancel(query);
    run.merge.progress_callback = &cancel;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::breakpoint_align(run.merge), 100);
    EXPECT_EQ(log.countLine("cancel"), 1);
    EXPECT_FALSE(contains(log.text(), "calculate_transform()"));
    EXPECT_EQ(run.files(), files);
  }
  SyntheticRun run(Ids{{"a", ""}});
  vkhost_testkit::RecordingProgress cancel(2);
  run.merge.progress_callback = &cancel;
  EXPECT_EQ(Stages::breakpoint_align(run.merge), 100);
  EXPECT_EQ(cancel.percents(), std::vector<float>{12.0f});
}

// A path run with method 1 on generated data sets goes through this stage;
// the global map follows.
TEST(MergeBreakpointAlign, EntryRunGoesPastTheStage) {
  ScratchDir dir("breakpoint_entry");
  std::vector<std::wstring> containers, clouds, data_paths;
  std::vector<int> indices;
  for (std::size_t s : {kB, kA}) {
    const auto& g = generated().sets[s];
    const fs::path folder = dir.file("data" + std::to_string(s));
    fs::create_directories(folder);
    containers.push_back(ql::common::pathToWide(fs::u8path(g.qldata_path)));
    clouds.push_back(ql::common::pathToWide(fs::u8path(g.las_path)));
    data_paths.push_back(ql::common::pathToWide(folder));
    indices.push_back(static_cast<int>(s));
  }
  const fs::path log = dir.file("merge.log");
  vkhost_testkit::RecordingProgress progress;
  mapmerge_opt merge;
  const int result = merge.start_mapmerge_opt_2(1, &progress, containers, clouds, data_paths, indices, log.wstring(),
                                                dir.path.wstring());
  const std::string text = merge_test::unscrambledLog(log);
  EXPECT_NE(result, -4) << text;
  EXPECT_NE(result, 100);
  EXPECT_TRUE(contains(text, "breakpoint_succeed")) << text;
  EXPECT_TRUE(contains(text, "breakpoint transform each_data[1]"));
  const std::vector<float> percents = progress.percents();
  EXPECT_NE(std::find(percents.begin(), percents.end(), 20.0f), percents.end());
}

}  // namespace
