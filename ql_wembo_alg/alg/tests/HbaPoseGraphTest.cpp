#include "hba/hba_pose_graph.h"

#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "PoseTestSupport.h"

namespace {

std::vector<LAYER_POSE> random_poses(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<LAYER_POSE> poses(static_cast<std::size_t>(n));
  for (auto& pose : poses) {
    const Eigen::Affine3d a = pose_test::random_pose(rng, 0.5, 3.0);
    pose.rotation = Eigen::Quaterniond(a.linear());
    pose.translation = a.translation();
  }
  return poses;
}

std::vector<std::pair<int, int>> ends_of(const HbaGraphEdges& edges) {
  std::vector<std::pair<int, int>> ends;
  for (const auto& e : edges)
    ends.emplace_back(e.from, e.to);
  return ends;
}

}  // namespace

TEST(HbaPoseGraph, ThreeLayersJoinEveryTwentyFifthVertex) {
  // 160 key poses -> 31 -> 6 top poses, top pose i being key pose 25 i.
  HBA_HIERARCHY h(3, random_poses(160, 1), 16, 0.1);
  HBA_LAYER& top = h.layers.back();
  ASSERT_EQ(top.pose_size, 6);
  top.pose_vec = random_poses(6, 2);
  for (auto& s : top.hessians)
    s = HessianDiagonal::Constant(1e-3);
  top.hessians[0] = HessianDiagonal::Zero();                    // pair (0, 1) shares no plane
  h.layers[0].hessians[45] = HessianDiagonal::Constant(1e-10);  // window 1, pair (0, 1)

  const HbaGraphEdges edges = hba_pose_graph_edges(h);
  std::vector<std::pair<int, int>> want = {{5, 6}};
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      if (i != 0 || j != 1)
        want.emplace_back(25 * i, 25 * j);
  EXPECT_EQ(ends_of(edges), want);
  // A top edge measures the adjusted top poses, a window edge the key poses.
  const HbaGraphEdge& e = edges.back();  // top poses 4 and 5
  const auto affine = [](const LAYER_POSE& p) {
    Eigen::Affine3d a = Eigen::Affine3d::Identity();
    a.linear() = p.rotation.toRotationMatrix();
    a.translation() = p.translation;
    return a;
  };
  EXPECT_TRUE(e.relative.isApprox(affine(top.pose_vec[4]).inverse() * affine(top.pose_vec[5]), 1e-12));
  const auto& key = h.layers[0].pose_vec;
  EXPECT_TRUE(edges[0].relative.isApprox(affine(key[5]).inverse() * affine(key[6]), 1e-12));
}

TEST(HbaPoseGraph, WindowSummariesMapToPairsInOptimiserOrder) {
  // 57 key poses: full windows 0 .. 9 (summaries 0 .. 449), then the short
  // window of 7 poses from 50 (summaries 450 .. 470).
  struct Case {
    std::size_t summary;
    int from, to;
  };
  const Case cases[] = {{0, 0, 1}, {8, 0, 9}, {9, 1, 2}, {44, 8, 9}, {45, 5, 6}, {449, 53, 54}, {450, 50, 51}, {455, 50, 56}, {456, 51, 52}, {470, 55, 56}};
  for (const Case& c : cases) {
    HBA_HIERARCHY h(2, random_poses(57, 3), 4, 0.1);
    ASSERT_EQ(h.layers[0].hessians.size(), 471u);
    h.layers[0].hessians[c.summary] = HessianDiagonal::Unit(2);
    EXPECT_EQ(ends_of(hba_pose_graph_edges(h)), (std::vector<std::pair<int, int>>{{c.from, c.to}}))
        << "summary " << c.summary;
  }
}

TEST(HbaPoseGraph, TopLayerPullsTheKeyPoses) {
  // Key poses 0.1 m apart along x; the adjusted top layer says key pose 5 i
  // lies 0.02 i further along y.
  std::vector<LAYER_POSE> key(57);
  for (int i = 0; i < 57; ++i)
    key[i].translation = Eigen::Vector3d(0.1 * i, 0.0, 0.0);
  for (const bool with_top_edges : {false, true}) {
    HBA_HIERARCHY h(2, key, 4, 0.1);
    HBA_LAYER& top = h.layers.back();
    ASSERT_EQ(top.pose_size, 11);
    for (int i = 0; i < 11; ++i) {
      top.pose_vec[i] = key[5 * i];
      top.pose_vec[i].translation.y() = 0.02 * i;
    }
    if (with_top_edges) {
      for (auto& s : top.hessians)
        s = HessianDiagonal::Constant(1.0);
    }
    testing::internal::CaptureStdout();
    const std::vector<LAYER_POSE> result = optimize_hba_pose_graph(h);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vertex size 57\n"), std::string::npos) << out;
    ASSERT_EQ(result.size(), key.size());
    EXPECT_EQ(result[0].translation, key[0].translation);  // the first vertex is fixed
    if (!with_top_edges) {
      // Only the chain of vertices: the key poses come back.
      for (int i = 0; i < 57; ++i)
        EXPECT_LT((result[i].translation - key[i].translation).norm(), 1e-9) << i;
    } else {
      EXPECT_GT(result[50].translation.y(), 0.1);
      EXPECT_LT(result[50].translation.y(), 0.2 + 1e-6);
      EXPECT_NEAR(result[50].translation.x(), 5.0, 0.01);
    }
  }
}
