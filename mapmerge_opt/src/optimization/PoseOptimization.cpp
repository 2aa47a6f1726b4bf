/*
 * Turns the global map's frames, or just its key frames, into nodes of one pose graph, constrains
 * them and writes the solved poses back. pose_graph_use_key_frame decides what a node index means,
 * so it must keep its value from add_all_pose_obs, which creates the nodes, through to
 * optimization. The observation methods find their nodes by index in the map and count on the
 * graph using the same numbering. In frame mode the solved poses replace the map's directly; in
 * key-frame mode the frames between and after the keys are fitted to the solved keys.
 */
#include "optimization/PoseOptimization.h"

#include <spdlog/spdlog.h>

#include <array>

namespace {

// PoseGraphCeres weighs edges by its own fixed information, so changing these values does not
// alter the solve.
PoseVariances6 edge_variances() {
  PoseVariances6 v;
  v << 1e-6, 1e-6, 1e-6, 1e-4, 1e-4, 1e-4;
  return v;
}

// The graph weighs an axis by 1 / sqrt(variance): 1000 for marks, against about 2.6 in x and y and
// 2 in z for RTK, so a mark holds its node far more firmly.
const Eigen::Vector3d kMarkVariances(1e-6, 1e-6, 1e-6);
const Eigen::Vector3d kRtkVariances(0.15, 0.15, 0.25);

Eigen::Vector3d position_of(const Pose4d& pose) { return pose.block<3, 1>(0, 3); }

// pose * from^-1: the rigid move that carries `from` onto `pose`.
Pose4d move_onto(const Pose4d& pose, const Pose4d& from) {
  return (Eigen::Affine3d(pose) * Eigen::Affine3d(from).inverse(Eigen::Affine)).matrix();
}

}  // namespace

PoseOptimization::PoseOptimization(OpGlobalMap* global_map_) : global_map(global_map_) {}

std::uint64_t PoseOptimization::node_num() {
  return pose_graph_use_key_frame ? global_map->get_key_num() : global_map->get_pose_num();
}

Pose4d PoseOptimization::node_pose(std::uint64_t node) {
  return pose_graph_use_key_frame ? global_map->get_key_pose_at(node) : global_map->get_pose_at(node);
}

int PoseOptimization::node_data(std::uint64_t node) {
  return pose_graph_use_key_frame ? global_map->get_key_data_index_at(node) : global_map->get_data_index_at(node);
}

// Adds the base time to put the node on the absolute scale of the mark and RTK times it is
// compared with.
double PoseOptimization::node_time(std::uint64_t node) {
  return pose_graph_use_key_frame ? global_map->get_key_time_at(node) + global_map->get_key_base_time_at(node)
                                  : global_map->get_time_at(node) + global_map->get_base_time_at(node);
}

void PoseOptimization::add_all_pose_obs() {
  const std::uint64_t n = node_num();
  int previous_data = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const int data = node_data(i);
    // A change of data set starts a free node with no edge back: data 0, 0, 1, 1 gives held,
    // linked, free, linked. The i == 0 test makes sure the first node is the held one even when
    // its data index is not 0.
    if (i == 0 || data == previous_data)
      pose_graph.add_pose_with_odom(node_pose(i));
    else
      pose_graph.add_pose(node_pose(i));
    previous_data = data;
  }
  spdlog::info("PoseOptimization::add_all_pose_obs(). pose_graph.get_poses().size(): {}",
               pose_graph.get_poses().size());
}

void PoseOptimization::add_loop_obs(std::uint64_t index0, std::uint64_t index1, const Pose4d& pose) {
  // Loops arrive as key numbers, so they need converting when the nodes are frames.
  if (!pose_graph_use_key_frame) {
    index0 = static_cast<std::uint64_t>(global_map->get_key_index_at(index0));
    index1 = static_cast<std::uint64_t>(global_map->get_key_index_at(index1));
  }
  pose_graph.add_between_obs(static_cast<int>(index0), static_cast<int>(index1), pose, edge_variances());
  spdlog::info("pose graph loop. index0: {}, index1: {}", index0, index1);
}

// Walks nodes and ascending times together; i never moves back. A node is observed, at the
// position the map holds for it now, when a time falls from its own time up to but excluding the
// next node's, both in the data set. Further times in that interval are skipped: nodes at 10.0,
// 10.1, 10.2 and times 10.03, 10.05, 10.15 observe node 0 for 10.03 and node 1 for 10.15.
void PoseOptimization::add_timed_pos_obs(int data_index, const std::deque<double>& times,
                                         const Eigen::Vector3d& variances, bool rtk) {
  const std::uint64_t n = node_num();
  std::size_t i = 0;
  for (std::uint64_t a = 0; a + 1 < n; ++a) {
    if (node_data(a) != data_index || node_data(a + 1) != data_index) continue;
    const double start = node_time(a);
    while (i < times.size() && times[i] < start) ++i;
    if (i == times.size()) return;
    if (times[i] < node_time(a + 1)) {
      pose_graph.add_pos_obs(static_cast<int>(a), position_of(node_pose(a)), variances);
      if (rtk)
        spdlog::info("pose graph rtk. add_pos_obs time: {}", times[i]);
      else
        spdlog::info("pose graph mark. add_pos_obs time: {}", times[i]);
      ++i;
    }
  }
}

void PoseOptimization::add_mark_obs(const int& data_index, const std::deque<double>& mark_times) {
  add_timed_pos_obs(data_index, mark_times, kMarkVariances, false);
}

void PoseOptimization::add_rtk_obs(const int& data_index, const std::deque<double>& rtk_times) {
  add_timed_pos_obs(data_index, rtk_times, kRtkVariances, true);
}

void PoseOptimization::add_pin_obs(const int& data_index) {
  // first, last, min x, max x, min y, max y; strict comparisons keep the
  // earliest node on equal values.
  std::array<std::uint64_t, 6> pick{};
  std::array<Eigen::Vector3d, 6> at;
  bool found = false;
  const std::uint64_t n = node_num();
  for (std::uint64_t i = 0; i < n; ++i) {
    if (node_data(i) != data_index) continue;
    const Eigen::Vector3d p = position_of(node_pose(i));
    if (!found) {
      pick.fill(i);
      at.fill(p);
      found = true;
      continue;
    }
    pick[1] = i;
    at[1] = p;
    const bool better[4] = {p.x() < at[2].x(), p.x() > at[3].x(), p.y() < at[4].y(), p.y() > at[5].y()};
    for (int k = 0; k < 4; ++k) {
      if (better[k]) {
        pick[2 + k] = i;
        at[2 + k] = p;
      }
    }
  }
  if (!found) return;
  // A node that fills several roles gets one observation for each: with positions (0, 0), (2, 1),
  // (1, 3), node 0 is first, min x and min y and gets three, node 2 gets two and node 1 one.
  for (int k = 0; k < 6; ++k) pose_graph.add_pos_obs(static_cast<int>(pick[k]), at[k], kRtkVariances);
  spdlog::info("pose graph pin. add_pos_obs index: {}, {}, {}, {}, {}, {}", pick[0], pick[1], pick[2], pick[3],
               pick[4], pick[5]);
}

void PoseOptimization::add_breakpoint_obs(const int& ref, const int& cur, const Pose4d& pose) {
  const std::uint64_t n = node_num();
  bool have_last = false, have_first = false;
  std::uint64_t last = 0, first = 0;
  // Keeps the last match for ref but the first for cur: data 0, 0, 1, 1 with ref 0 and cur 1 joins
  // nodes 1 and 2, the pair add_all_pose_obs leaves unlinked. If either has no node, no edge is
  // added.
  for (std::uint64_t i = 0; i < n; ++i) {
    const int data = node_data(i);
    if (data == ref) {
      last = i;
      have_last = true;
    }
    if (data == cur && !have_first) {
      first = i;
      have_first = true;
    }
  }
  if (!have_last || !have_first) return;
  pose_graph.add_between_obs(static_cast<int>(last), static_cast<int>(first), pose, edge_variances());
  spdlog::info("pose graph breakpoint. index0: {}, index1: {}", last, first);
}

void PoseOptimization::optimize_frames() {
  pose_graph.optimize();
  // Nodes are frames here, so the solved list lines up with the map from frame 0.
  global_map->set_poses_from(0, pose_graph.get_poses());
}

void PoseOptimization::optimize_key_frames() {
  const std::uint64_t key_num = global_map->get_key_num();
  // An empty graph has to stop here, because keys.back() and keys.size() - 1 below need at least
  // one key.
  if (key_num == 0 || pose_graph.get_poses().empty()) {
    spdlog::error("PoseOptimization::optimization(): no key frame; the global map is left unchanged");
    return;
  }
  pose_graph.optimize();
  const PoseQueue keys = pose_graph.get_poses();
  // Spans between consecutive key frames: moved rigidly onto the optimised
  // key pose, then bent by a chain solve held at both optimised key poses.
  for (std::size_t a = 0; a + 1 < keys.size(); ++a) {
    const int b = global_map->get_key_index_at(a);
    const int c = global_map->get_key_index_at(a + 1);
    // A span needs c above b; a negative difference would wrap in the unsigned count below.
    if (c <= b) {
      spdlog::error("PoseOptimization::optimization(): key frames {} and {} at frames {} and {} span no frames", a,
                    a + 1, b, c);
      continue;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(c - b);
    PoseQueue span = global_map->get_poses_range(static_cast<std::uint64_t>(b), n + 1);
    const Pose4d move = move_onto(keys[a], span.front());
    for (Pose4d& p : span) p = move * p;
    PoseGraphCeres chain;
    chain.add_pose_chain(span, keys[a + 1]);
    chain.optimize();
    PoseQueue solved = chain.get_poses();
    // Drops frame c, which must keep its old pose: the next span, or the tail, reads it as the
    // reference for its own move. If it were already corrected, that move would be the identity
    // and the following frames would stay behind. Keys at frames 0 and 10 read 11 poses and write
    // frames 0 to 9.
    solved.resize(n);
    global_map->set_poses_from(static_cast<std::uint64_t>(b), std::move(solved));
  }
  // Frames after the last key frame follow it rigidly.
  const std::uint64_t l = static_cast<std::uint64_t>(global_map->get_key_index_at(keys.size() - 1));
  const std::uint64_t pose_num = global_map->get_pose_num();
  // With ascending keys the spans stop short of the last key frame, so its old pose is still there
  // to measure the move from. A last key at frame 95 of 100 moves frames 95 to 99; with a single
  // key frame this is the only step that writes poses.
  if (pose_num > l) {
    PoseQueue tail = global_map->get_poses_range(l, pose_num - l);
    const Pose4d move = move_onto(keys.back(), tail.front());
    for (Pose4d& p : tail) p = move * p;
    global_map->set_poses_from(l, std::move(tail));
  }
}

void PoseOptimization::optimization() {
  if (pose_graph_use_key_frame)
    optimize_key_frames();
  else
    optimize_frames();
  spdlog::info("PoseOptimization::optimization()");
}
