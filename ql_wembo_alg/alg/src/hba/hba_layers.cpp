/*
 * Runs a layered bundle adjustment: the poses of a layer are cut into overlapping windows, worker
 * threads process them, and the first pose of each window forms the layer above. The top layer is
 * adjusted as a whole, and a pose graph over the hierarchy then yields the final poses. Sizes flow
 * upward, so each layer's parameters must be computed before its storage and before the next
 * layer. The caller's poses are replaced only after everything has succeeded.
 */
#include "hba/hba_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

#include "hba/hba_pose_graph.h"
#include "hba/hba_window_adjust.h"

namespace {

// Windows per thread for gap_num + 1 windows on `threads` threads: the
// rounded-up share, or the rounded-down one when rounding up would leave the
// last thread without a window.
int part_length_for(int gap_num, int threads) {
  const double share = static_cast<double>(gap_num + 1) / threads;
  int length = static_cast<int>(std::ceil(share));
  // With gap_num 8 on 4 threads the share is 2.25; rounding up to 3 would need 9 windows before
  // the last thread, so 2 is used and the last thread takes 3.
  if (gap_num - (threads - 1) * length < 0)
    length = static_cast<int>(std::floor(share));
  return length;
}

// Poses of the layer above: one per window.
int next_layer_size(const HBA_LAYER& layer) {
  // The sum of all threads' full windows is gap_num + 1; leftover poses add one shorter window.
  return (layer.thread_num - 1) * layer.part_length + layer.left_gap_num + (layer.tail != 0 ? 1 : 0);
}

// The window arithmetic without the parameter line.
void compute_parameters(HBA_LAYER& layer, int pose_count) {
  // Layer 1 counts the key poses it already holds, so pose_vec must be filled first.
  layer.pose_size = layer.layer_num == 1 ? static_cast<int>(layer.pose_vec.size()) : pose_count;
  const int n = layer.pose_size;
  // Integer division truncates toward zero, so 6 to 9 poses give gap_num 0.
  layer.gap_num = (n - HBA_LAYER::kWindowSize) / HBA_LAYER::kWindowStride;
  // With a window of 10 and a stride of 5, 23 poses give gap_num 2, tail 3 and a last window of 8
  // poses starting at pose 15.
  layer.tail = (n - HBA_LAYER::kWindowSize) - HBA_LAYER::kWindowStride * layer.gap_num;
  layer.last_win_size = n - HBA_LAYER::kWindowStride * (layer.gap_num + 1);
  if (layer.thread_num < 1)
    layer.thread_num = 1;
  layer.part_length = part_length_for(layer.gap_num, layer.thread_num);
  // One thread always works for gap_num >= 0 (ratio 1); the bound keeps the
  // loop finite for counts the callers reject.
  while (layer.thread_num > 1 &&
         (layer.part_length == 0 ||
          static_cast<double>(layer.gap_num - (layer.thread_num - 1) * layer.part_length + 1) /
                  layer.part_length >
              2.0)) {
    // With gap_num 6, 5 threads would leave parts of 1 and a last share of 3, over twice as much.
    // With 4 threads the parts are 2 and the last share is 1.
    --layer.thread_num;
    layer.part_length = part_length_for(layer.gap_num, layer.thread_num);
  }
  const int f = layer.gap_num - (layer.thread_num - 1) * layer.part_length;
  layer.left_gap_num = f + 1;
  if (layer.tail == 0) {
    layer.left_size = 10 * (f + 1);
    layer.left_h_size = 5 * f + 9;
    layer.j_upper = f + 1;
  } else {
    // Sums the window sizes, so a pose shared by two windows counts twice. The closing 5 + tail is
    // the size of the shorter last window.
    layer.left_size = 10 * (f + 1) + 5 + layer.tail;
    layer.left_h_size = 5 * (f + 1) + layer.last_win_size - 1;
    layer.j_upper = f + 2;
  }
}

}  // namespace

void HBA_LAYER::init_parameters(int pose_count) {
  compute_parameters(*this, pose_count);
  std::printf("init parameter:\n");
  std::printf(
      "layer_num %d | thread_num %d | pose_size %d | max_iter %d | part_length %d | gap_num %d | "
      "last_win_size %d | left_gap_num %d | tail %d | left_size %d | left_h_size %d | j_upper %d | "
      "downsample_size %f | voxel_size %f | eigen_ratio %f | reject_ratio %f\n",
      layer_num, thread_num, pose_size, max_iter, part_length, gap_num, last_win_size, left_gap_num,
      tail, left_size, left_h_size, j_upper, downsample_size, voxel_size, eigen_ratio, reject_ratio);
}

// Relies on thread_num and pose_size from init_parameters. For layer 1 the resize keeps the key
// poses, as pose_size is their count.
void HBA_LAYER::init_storage(int total_layers) {
  threads = std::vector<std::thread>(static_cast<std::size_t>(thread_num));
  thread_failed.assign(static_cast<std::size_t>(thread_num), 0);
  key_clouds.assign(static_cast<std::size_t>(pose_size), nullptr);
  pose_vec.resize(static_cast<std::size_t>(pose_size));
  int hessian_size = 0;
  if (layer_num < total_layers) {
    // One entry is reserved per pose pair in a window; a last window of 8 poses adds 8 * 7 / 2 =
    // 28. The top layer is a single block, so it pairs all its poses.
    hessian_size = kWindowPairs * (thread_num - 1) * part_length + kWindowPairs * left_gap_num;
    if (tail > 0)
      hessian_size += last_win_size * (last_win_size - 1) / 2;
  } else {
    hessian_size = pose_size * (pose_size - 1) / 2;
  }
  hessians.assign(static_cast<std::size_t>(std::max(hessian_size, 0)), HessianDiagonal::Zero());
  std::printf("hessian_size: %d\n", hessian_size);
}

HBA_HIERARCHY::HBA_HIERARCHY(int layer_count, std::vector<LAYER_POSE> key_poses, int thread_count,
                             double downsample_size)
    : thread_num(thread_count), layer_num(layer_count) {
  layers.resize(static_cast<std::size_t>(std::max(layer_count, 0)));
  for (std::size_t k = 0; k < layers.size(); ++k) {
    layers[k].layer_num = static_cast<int>(k) + 1;
    layers[k].thread_num = thread_count;
    layers[k].downsample_size = downsample_size;
  }
  if (!layers.empty()) {
    layers[0].pose_vec = std::move(key_poses);
    layers[0].init_parameters(0);
    layers[0].init_storage(layer_count);
  }
  for (std::size_t k = 1; k < layers.size(); ++k) {
    // The size is read after the layer below has settled its thread count, on which the split into
    // parts depends.
    layers[k].init_parameters(next_layer_size(layers[k - 1]));
    layers[k].init_storage(layer_count);
  }
  std::printf("HBA init done!\n");
}

// Replays the size arithmetic without allocating a hierarchy and returns an empty string when it
// works out. With a window of 10 and a stride of 5, 23 key poses on two layers leave 4 poses on
// top, fewer than the 6 needed.
std::string hba_pose_count_problem(int key_poses, int layer_count, int thread_count) {
  if (layer_count < 2)
    return "the bundle adjustment needs at least two layers, " + std::to_string(layer_count) + " given";
  if (thread_count < 1)
    return "the bundle adjustment needs at least one thread, " + std::to_string(thread_count) + " given";
  HBA_LAYER scratch;
  scratch.layer_num = 2;  // a layer above 1 takes the count it is given
  int count = key_poses;
  for (int l = 1; l <= layer_count; ++l) {
    const bool top = l == layer_count;
    // The top layer's arithmetic needs gap_num >= 0; a layer cut into
    // windows needs its first full window.
    const int needed = top ? 6 : HBA_LAYER::kWindowSize;
    if (count < needed)
      return "layer " + std::to_string(l) + " would hold " + std::to_string(count) + " poses, fewer than the " +
             std::to_string(needed) + " it needs (" + std::to_string(key_poses) + " key poses, " +
             std::to_string(layer_count) + " layers)";
    // Set again for each layer because compute_parameters may have lowered it.
    scratch.thread_num = thread_count;
    compute_parameters(scratch, count);
    count = next_layer_size(scratch);
  }
  return std::string();
}

void distribute_windows(HBA_LAYER& layer, HBA_LAYER& next) {
  const int n = layer.thread_num;
  layer.threads = std::vector<std::thread>(static_cast<std::size_t>(n));
  layer.thread_failed.assign(static_cast<std::size_t>(n), 0);
  // Destroying a joinable std::thread ends the program, and the workers hold references to both
  // layers, so they are joined on each way out, also when starting a later thread throws.
  auto join_started = [&layer] {
    for (auto& thread : layer.threads) {
      if (thread.joinable())
        thread.join();
    }
  };
  try {
    for (int t = 0; t < n; ++t) {
      layer.threads[t] = std::thread([&layer, &next, t, n] {
        try {
          if (t < n - 1)
            hba_part_worker(layer, t, next);
          else
            hba_tail_worker(layer, t, next);
        } catch (const std::exception& e) {
          // An exception leaving a thread function would terminate the process. The flag carries
          // the failure to run_hba, which reads it after the join.
          layer.thread_failed[t] = 1;
          spdlog::error("bundle adjustment: worker {} of layer {} failed: {}", t, layer.layer_num, e.what());
        } catch (...) {
          layer.thread_failed[t] = 1;
          spdlog::error("bundle adjustment: worker {} of layer {} failed", t, layer.layer_num);
        }
      });
    }
  } catch (...) {
    join_started();
    layer.threads = std::vector<std::thread>(static_cast<std::size_t>(n));
    throw;
  }
  join_started();
  layer.threads = std::vector<std::thread>(static_cast<std::size_t>(n));
}

void run_hba(std::vector<LAYER_POSE>& poses, int layer_count, int thread_count, double downsample_size) {
  const std::string problem = hba_pose_count_problem(static_cast<int>(poses.size()), layer_count, thread_count);
  if (!problem.empty()) {
    spdlog::warn("bundle adjustment skipped, the key poses stay as they are: {}", problem);
    return;
  }
  // The hierarchy gets a copy of poses, so the early return below leaves the caller's vector
  // untouched.
  HBA_HIERARCHY hierarchy(layer_count, poses, thread_count, downsample_size);
  for (int i = 0; i + 1 < layer_count; ++i) {
    HBA_LAYER& layer = hierarchy.layers[static_cast<std::size_t>(i)];
    HBA_LAYER& next = hierarchy.layers[static_cast<std::size_t>(i) + 1];
    std::printf("---------------------\n");
    distribute_windows(layer, next);
    for (std::size_t t = 0; t < layer.thread_failed.size(); ++t) {
      if (layer.thread_failed[t]) {
        spdlog::warn("bundle adjustment stopped, the key poses stay as they are: worker {} of layer {} failed", t,
                     layer.layer_num);
        return;
      }
    }
    // Next-layer pose w is the (unadjusted) first pose of window w.
    for (int t = 0; t < layer.thread_num; ++t) {
      // The last thread's count includes the short tail window. With part_length 2, thread 1 and k
      // 1 give window 3, which starts at three strides.
      const int count = t < layer.thread_num - 1 ? layer.part_length : layer.j_upper;
      for (int k = 0; k < count; ++k) {
        const int w = t * layer.part_length + k;
        next.pose_vec[static_cast<std::size_t>(w)] =
            layer.pose_vec[static_cast<std::size_t>(HBA_LAYER::kWindowStride * w)];
      }
    }
  }
  adjust_top_layer(hierarchy.layers.back());
  std::vector<LAYER_POSE> adjusted = optimize_hba_pose_graph(hierarchy);
  std::printf("iteration complete\n");
  std::fflush(stdout);
  // A result of another length is dropped, so callers can rely on the pose count staying the same.
  if (adjusted.size() == poses.size())
    poses = std::move(adjusted);
}
