/*
 * Turns the finished layers into relative-pose edges and solves them for one pose per key pose.
 * Edges come first from the layer-1 windows and then from the top layer, and a running counter
 * pairs each pose pair with its Hessian summary in the order the window optimiser wrote them. The
 * layers must be adjusted beforehand, because a summary still at zero yields no edge. The graph's
 * vertices start from the layer-1 poses.
 */
#include "hba/hba_pose_graph.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "backend/CeresAutoDiffPoseGraph.h"

namespace {

Eigen::Affine3d affine_of(const LAYER_POSE& pose) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  a.linear() = pose.rotation.toRotationMatrix();
  a.translation() = pose.translation;
  return a;
}

// Pose b seen from pose a: R_a^T R_b, R_a^T (t_b - t_a).
Eigen::Affine3d relative_of(const LAYER_POSE& a, const LAYER_POSE& b) {
  const Eigen::Matrix3d Rat = a.rotation.toRotationMatrix().transpose();
  Eigen::Affine3d r = Eigen::Affine3d::Identity();
  r.linear() = Rat * b.rotation.toRotationMatrix();
  r.translation() = Rat * (b.translation - a.translation);
  return r;
}

bool gated(const HessianDiagonal& summary) { return summary.norm() < kHbaEdgeGate; }

}  // namespace

HbaGraphEdges hba_pose_graph_edges(const HBA_HIERARCHY& hierarchy) {
  HbaGraphEdges edges;
  if (hierarchy.layers.empty())
    return edges;
  const HBA_LAYER& bottom = hierarchy.layers.front();
  const HBA_LAYER& top = hierarchy.layers.back();
  const int n = static_cast<int>(bottom.pose_vec.size());
  const std::size_t bottom_summaries = bottom.hessians.size();

  // The pairs of every window in the order the window optimiser lists them;
  // pairs past the last pose were not listed by a short window.
  std::size_t cnt = 0;
  for (int i = 0; i < n && cnt < bottom_summaries; i += HBA_LAYER::kWindowStride) {
    for (int j = 0; j < HBA_LAYER::kWindowSize - 1; ++j) {
      for (int k = j + 1; k < HBA_LAYER::kWindowSize; ++k) {
        // The break leaves cnt alone, so pairs past the last pose use up no summary. With n = 12
        // the window at 5 holds poses 5 to 11 and takes 21 summaries instead of 45.
        if (i + j + 1 >= n || i + k >= n || cnt >= bottom_summaries)
          break;
        ++cnt;
        if (gated(bottom.hessians[cnt - 1]))
          continue;
        edges.push_back({i + j, i + k, relative_of(bottom.pose_vec[i + j], bottom.pose_vec[i + k])});
      }
    }
  }

  // Top pose i is key pose i * 5^(layers - 1).
  const int stride = static_cast<int>(std::pow(5.0, hierarchy.layer_num - 1));
  const int m = static_cast<int>(top.pose_vec.size());
  cnt = 0;
  for (int i = 0; i + 1 < m; ++i) {
    for (int j = i + 1; j < m; ++j) {
      // Counted before the gate, so a skipped pair still uses up its summary and the later pairs
      // stay aligned.
      ++cnt;
      if (cnt > top.hessians.size() || gated(top.hessians[cnt - 1]))
        continue;
      // With three layers the stride is 25 and top pose 2 is key pose 50. A pose beyond the last
      // key pose has no vertex to link; the 64-bit product keeps this test from wrapping.
      if (static_cast<long long>(j) * stride >= n)
        continue;
      edges.push_back({i * stride, j * stride, relative_of(top.pose_vec[i], top.pose_vec[j])});
    }
  }
  return edges;
}

std::vector<LAYER_POSE> optimize_hba_pose_graph(const HBA_HIERARCHY& hierarchy) {
  std::vector<LAYER_POSE> result;
  if (hierarchy.layers.empty())
    return result;
  result = hierarchy.layers.front().pose_vec;
  {
    CeresAutoDiffPoseGraph graph;
    for (const LAYER_POSE& pose : result)
      graph.addVertex(affine_of(pose));
    for (const HbaGraphEdge& edge : hba_pose_graph_edges(hierarchy))
      graph.addEdge(edge.from, edge.to, edge.relative);
    graph.optimize();
    const auto vertices = graph.getAllVertices();
    std::cout << "vertex size " << vertices.size() << std::endl;
    // The result began as a copy of the layer-1 poses, so an entry without a returned vertex keeps
    // its starting pose.
    for (std::size_t i = 0; i < vertices.size() && i < result.size(); ++i) {
      result[i].rotation = Eigen::Quaterniond(vertices[i].linear());
      result[i].translation = vertices[i].translation();
    }
    std::cout << "pgo complete" << std::endl;
  }
  return result;
}
