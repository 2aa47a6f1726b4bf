// Final pose graph of the bundle adjustment: one vertex per key pose, chained
// in order, with relative-pose edges between the pose pairs of every layer-1
// window and between every pair of top-layer poses (top pose i stands for key
// pose 5^(layers - 1) i). A pair whose Hessian summary is (nearly) zero shares
// no plane and gives no edge.
#pragma once

#include <vector>

#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include "hba/hba_layers.h"
#include "wembo_refine_export.h"

struct HbaGraphEdge {
  int from = 0;
  int to = 0;
  Eigen::Affine3d relative = Eigen::Affine3d::Identity();  // pose `to` seen from pose `from`
};
using HbaGraphEdges = std::vector<HbaGraphEdge, Eigen::aligned_allocator<HbaGraphEdge>>;

// A summary whose norm is below this adds no edge.
constexpr double kHbaEdgeGate = 1e-20;

// The edges of the graph, layer-1 windows first, then the top layer.
WEMBO_REFINE_EXPORT HbaGraphEdges hba_pose_graph_edges(const HBA_HIERARCHY& hierarchy);

// Optimises the graph and returns the key poses it gives (layer-1 order).
WEMBO_REFINE_EXPORT std::vector<LAYER_POSE> optimize_hba_pose_graph(const HBA_HIERARCHY& hierarchy);
